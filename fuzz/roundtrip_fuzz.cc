// Fuzzes the round trip of trzdiff's encoder and the installer: the module
// written for an OLD and a NEW must rebuild NEW exactly.
#include "common/crc32.h"
#include "fuzz/fuzz_support.h"
#include "tools/block_search.h"
#include "tools/module_file.h"

namespace {

// Returns the blocks the chosen encoder finds for `input`.
BlockChoice Encode(PatchInput input, const OldIndex& index, uint8_t mode,
                   uint16_t blockSize) {
  switch (mode & 3) {
    case 0: {
      SearchSettings search;
      return SearchBlocks(input, index, search);
    }
    case 1:
      input.blockSize = blockSize;
      return BeamEncode(input, index, FullBeam(false));
    case 2: {
      input.blockSize = blockSize;
      BlockChoice exact;
      exact.blockSize = blockSize;
      // The exact encoder takes time NEW size x OLD size.
      if (uint64_t{input.oldSize} * input.newSize > (1u << 22) || !ExactFits(input))
        return BeamEncode(input, index, FullBeam(false));
      exact.cost = ExactCost(input, &exact.blocks);
      return exact;
    }
    default: {
      input.blockSize = blockSize;
      BeamSettings settings = FullBeam(false);
      settings.refineRadius = 4;
      return BeamEncode(input, index, settings);
    }
  }
}

}  // namespace

// The input: a mode byte (bits 0-1: 0 the block size searched as trzdiff
// does, 1 the beam at the given size, 2 the exact encoder, 3 the beam with
// refinement; bit 2 scrambled, bit 3 with a password, bit 4 a coded 1.61
// module whose seeks reach all of OLD), a block size byte,
// OLD's length (16 bits, little endian), OLD, then NEW. The installer's
// decoder, and then a whole installation in place, must rebuild NEW.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  const uint16_t blockSize = static_cast<uint16_t>(1 + data[1] * 4);
  size_t oldSize = data[2] | (data[3] << 8);
  if (oldSize > size - 4) oldSize = size - 4;
  const Bytes old(data + 4, data + 4 + oldSize);
  const Bytes news(data + 4 + oldSize, data + size);

  const bool coded = (mode & 16) != 0;
  const uint32_t seekLimit = coded ? 0xFFFFFFFFu : kMaxSeekPosition;
  uint32_t oldLength = static_cast<uint32_t>(old.size());
  OldIndex index(old.data(), oldLength,
                 oldLength == 0 ? 0 : std::min(oldLength - 1, seekLimit));
  PatchInput input = {old.data(), oldLength, news.data(),
                      static_cast<uint32_t>(news.size()), 1, seekLimit};
  BlockChoice choice = Encode(input, index, mode, blockSize);
  input.blockSize = choice.blockSize;
  ModuleRequest request;
  request.producer = "fuzz";
  request.oldName = request.newName = "APP.EXE";
  request.scramble = (mode & 4) != 0;
  request.coded = coded;
  request.password = (mode & 8) ? "secret" : "";
  Bytes module;
  FUZZ_CHECK(AssembleModule(request, input, choice.blocks, &module) == kEncodeOk);

  // The check trzdiff makes before it keeps a module.
  fake::Reset();
  fake::PutFile("PATCH.TRZ", module);
  fake::PutFile("OLD.BIN", old);
  ModuleHeader header;
  FUZZ_CHECK(DecodeModule("PATCH.TRZ", "OLD.BIN", "NEW.BIN", &header,
                          request.password.c_str()));
  FUZZ_CHECK(fake::Contents("NEW.BIN") == news);
  CheckAllReleased();

  // The whole installation, in place.
  fake::Reset();
  fake::PutFile("PATCH.TRZ", module);
  fake::PutFile("APP.EXE", old);
  ModuleInstaller installer;
  installer.progress = {nullptr, nullptr};
  installer.SetPassword(request.password.c_str());
  char oldSlot[kNameSlotSize] = {};
  char newSlot[kNameSlotSize] = {};
  ResultCode result = installer.InstallModule("PATCH.TRZ", oldSlot, newSlot);
  bool same = Crc32Buffer(old.data(), oldLength, 0) ==
              Crc32Buffer(news.data(), static_cast<uint32_t>(news.size()), 0);
  FUZZ_CHECK(result == (same ? kResultAlreadyPatched : kResultOk));
  FUZZ_CHECK(fake::Contents("APP.EXE") == (same ? old : news));
  if (!same) FUZZ_CHECK(fake::Contents("APP.OLD") == old);
  CheckAllReleased();
  return 0;
}
