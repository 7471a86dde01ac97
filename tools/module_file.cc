// AssembleModule: header fields, texts and the two streams (a coded one
// written at each flag shift side by side, the shortest kept).
#include "tools/module_file.h"

#include <algorithm>
#include <memory>

#include "common/coded_writer.h"
#include "common/crc32.h"
#include "common/module_format.h"
#include "tools/parallel.h"

namespace {

// The flag models' shifts tried: the whole byte before for large modules,
// fewer contexts that learn sooner for small ones.
const uint8_t kFlagShifts[] = {2, 3, 5, 7};

// The lengths of a coded body at one flag shift.
struct CodedLengths {
  EncodeResult result = kEncodeOk;
  uint32_t stream = 0, literals = 0;
  uint64_t bytes() const { return uint64_t{stream} + literals; }
};

// Encodes `blocks` at `shift` into `stream` and `literals` (null: counts
// alone) and returns the lengths, which count on past a full buffer.
CodedLengths WriteCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                        uint8_t shift, uint8_t key, uint8_t* stream, uint32_t streamRoom,
                        uint8_t* literals, uint32_t literalRoom) {
  CodedLengths out;
  RangeEncoder coder(stream, streamRoom, key);
  ByteWriter literalWriter(literals, literalRoom);
  out.result = EncodeCodedPatch(input, blocks.data(), static_cast<uint32_t>(blocks.size()),
                                shift, &coder, &literalWriter);
  out.stream = coder.Finish();
  out.literals = literalWriter.length();
  if (out.result == kEncodeOverflow) out.result = kEncodeOk;  // told by the lengths
  return out;
}

// Returns the index of the shortest of `lengths`, or of the first fault.
size_t Shortest(const CodedLengths* lengths, size_t count) {
  size_t best = 0;
  for (size_t k = 0; k < count; ++k) {
    if (lengths[k].result != kEncodeOk) return k;
    if (lengths[k].bytes() < lengths[best].bytes()) best = k;
  }
  return best;
}

// Returns the lengths at the shortest of kFlagShifts (measured side by
// side) and that shift in `shift`, or the first fault.
CodedLengths ShortestCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                           uint8_t* shift) {
  const size_t kShifts = sizeof kFlagShifts;
  CodedLengths lengths[kShifts];
  ParallelFor(kShifts, kShifts, [&](size_t k) {
    lengths[k] = WriteCoded(input, blocks, kFlagShifts[k], 0, nullptr, 0, nullptr, 0);
  });
  const size_t best = Shortest(lengths, kShifts);
  *shift = kFlagShifts[best];
  return lengths[best];
}

// Encodes the coded stream into `stream` and the plain literals into
// `literals` at flag shift `shift`, or at the shortest of kFlagShifts
// (side by side) where it is 0. Each shift writes its stream into room as
// long as NEW and an eighth, whose pages are taken only as they are
// written; the shift changes only the flags' contexts, so the first alone
// keeps the literals, which every shift writes alike. A shift whose stream
// is longer, or whose literals are not the first's, is written again.
EncodeResult EncodeCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                         uint8_t key, uint8_t shift, ByteVector* stream,
                         ByteVector* literals) {
  const uint8_t* shifts = shift ? &shift : kFlagShifts;
  const size_t count = shift ? 1 : sizeof kFlagShifts;
  const uint32_t streamRoom = static_cast<uint32_t>(
      std::min<uint64_t>(UINT32_MAX, input.newSize + input.newSize / 8 + 4096));
  std::unique_ptr<uint8_t[]> streams[sizeof kFlagShifts];
  std::unique_ptr<uint8_t[]> plain(new uint8_t[input.newSize + 1]);
  CodedLengths lengths[sizeof kFlagShifts];
  ParallelFor(count, static_cast<unsigned>(count), [&](size_t k) {
    streams[k].reset(new uint8_t[streamRoom]);
    lengths[k] = WriteCoded(input, blocks, shifts[k], key, streams[k].get(), streamRoom,
                            k == 0 ? plain.get() : nullptr, k == 0 ? input.newSize + 1 : 0);
  });
  const size_t best = Shortest(lengths, count);
  const CodedLengths& chosen = lengths[best];
  if (chosen.result != kEncodeOk) return chosen.result;
  if (chosen.stream <= streamRoom && chosen.literals == lengths[0].literals) {
    stream->assign(streams[best].get(), streams[best].get() + chosen.stream);
    literals->assign(plain.get(), plain.get() + chosen.literals);
    return kEncodeOk;
  }
  for (size_t k = 0; k < count; ++k) streams[k].reset();
  plain.reset();
  stream->assign(chosen.stream, 0);
  literals->assign(chosen.literals, 0);
  CodedLengths again = WriteCoded(input, blocks, shifts[best], key, stream->data(),
                                  chosen.stream, literals->data(), chosen.literals);
  if (again.result != kEncodeOk) return again.result;
  return again.stream == chosen.stream && again.literals == chosen.literals ? kEncodeOk
                                                                           : kEncodeOverflow;
}

}  // namespace

uint64_t CodedBodyBytes(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                        uint8_t* flagShift) {
  uint8_t shift = 0;
  CodedLengths lengths = ShortestCoded(input, blocks, &shift);
  if (lengths.result != kEncodeOk) return UINT64_MAX;
  if (flagShift) *flagShift = shift;
  return lengths.bytes();
}

EncodeResult AssembleModule(const ModuleRequest& request, const PatchInput& input,
                            const std::vector<PatchBlock>& blocks, ByteVector* out,
                            const InputCrcs* crcs) {
  uint32_t count = static_cast<uint32_t>(blocks.size());
  uint8_t flags = request.scramble ? kFlagAltKey : 0;
  uint8_t key = ModuleKeyByte(request.password.c_str(), flags);
  ByteVector bitStream, literals;
  if (request.coded) {
    EncodeResult result =
        EncodeCoded(input, blocks, key, request.flagShift, &bitStream, &literals);
    if (result != kEncodeOk) return result;
  }
  BitWriter countBits(nullptr, 0, key);
  ByteWriter countLiterals(nullptr, 0);
  if (!request.coded) {
    EncodeResult result =
        EncodePatch(input, blocks.data(), count, &countBits, &countLiterals);
    if (result != kEncodeOk) return result;
    bitStream.resize(countBits.Finish());
    literals.resize(countLiterals.length());
    BitWriter bits(bitStream.data(), static_cast<uint32_t>(bitStream.size()), key);
    ByteWriter literalWriter(literals.data(), countLiterals.length());
    result = EncodePatch(input, blocks.data(), count, &bits, &literalWriter);
    bits.Finish();
    if (result != kEncodeOk) return result;
  }
  uint32_t bitLength = static_cast<uint32_t>(bitStream.size());
  uint32_t literalLength = static_cast<uint32_t>(literals.size());

  ModuleHeader header;
  InitModuleHeader(&header);
  if (request.coded) SetCodedVersion(&header);
  header.oldCrc = crcs ? crcs->oldCrc : Crc32Buffer(input.oldData, input.oldSize, 0);
  header.newCrc = crcs ? crcs->newCrc : Crc32Buffer(input.newData, input.newSize, 0);
  header.accessTime = request.accessTime;
  header.modifyTime = request.modifyTime;
  header.blockSize = input.blockSize;
  header.newFileSize = input.newSize;
  header.blockCount = count;
  header.passwordCrc = StringCrc32(request.password.c_str());
  header.flags = flags;
  ModuleTexts texts = {request.producer.c_str(), request.oldName.c_str(),
                       request.newName.c_str(), request.comment.c_str()};
  out->assign(ModuleLength(texts, bitLength, literalLength), 0);
  return WriteModule(&header, texts, bitStream.data(), bitLength, literals.data(),
                     literalLength, out->data(), static_cast<uint32_t>(out->size()));
}
