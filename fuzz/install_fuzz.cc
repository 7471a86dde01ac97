// Fuzzes InstallModule against an in-memory OLD file, with a failure or a
// stop request injected where the input says.
#include "common/crc32.h"
#include "common/module_format.h"
#include "fuzz/fuzz_support.h"

namespace {

// Decoding writes at most this much, as if the disk then were full.
const uint64_t kDiskRoom = 1u << 20;

uint32_t Crc(const Bytes& data) {
  return Crc32Buffer(data.data(), static_cast<uint32_t>(data.size()), 0);
}

// Rewrites the header of `module` (when it has one) with `edit`.
template <typename Edit>
void EditHeader(Bytes* module, Edit edit) {
  if (module->size() < kModuleHeaderSize) return;
  ModuleHeader header;
  DecodeModuleHeader(module->data(), &header);
  edit(&header);
  EncodeModuleHeader(header, module->data());
}

// Returns the CRC-32 of what `module` decodes to against `old`, or false.
bool DecodedCrc(const Bytes& module, const Bytes& old, uint32_t* crc) {
  fake::Reset();
  fake::PutFile("PATCH.TRZ", module);
  fake::PutFile("OLD.BIN", old);
  fake::SetDiskSpace(module.size() + old.size() + kDiskRoom);
  ModuleHeader header;
  bool decoded = DecodeModule("PATCH.TRZ", "OLD.BIN", "NEW.BIN", &header);
  *crc = Crc(fake::Contents("NEW.BIN"));
  return decoded;
}

}  // namespace

// The input: a control byte, a count byte, OLD's length (16 bits, little
// endian), OLD, then the module. The control byte's bits: 0 gives the
// module OLD's CRC-32 (and no password), 1 the CRC-32 of what it decodes
// to, 2 installs under a new name instead of in place, 3-5 the kind of call
// whose count-th call fails (6 or 7: none), 6 makes the failure lasting, 7
// requests a stop after count calls instead. Whatever happens, the target
// holds OLD (or nothing) or a file with NEW's CRC-32, a backup holds OLD,
// and no other file is left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t control = data[0];
  const uint32_t nth = data[1] + 1u;
  size_t oldSize = data[2] | (data[3] << 8);
  if (oldSize > size - 4) oldSize = size - 4;
  const Bytes old(data + 4, data + 4 + oldSize);
  Bytes module(data + 4 + oldSize, data + size);
  if (control & 1) {
    EditHeader(&module, [&](ModuleHeader* h) {
      h->oldCrc = Crc(old);
      h->passwordCrc = 0;
    });
  }
  uint32_t newCrc;
  if ((control & 2) && DecodedCrc(module, old, &newCrc))
    EditHeader(&module, [&](ModuleHeader* h) { h->newCrc = newCrc; });
  ModuleHeader header;
  InitModuleHeader(&header);
  if (module.size() >= kModuleHeaderSize)
    DecodeModuleHeader(module.data(), &header);

  const bool inPlace = !(control & 4);
  const char* oldName = inPlace ? "APP.EXE" : "OLD.EXE";
  fake::Reset();
  fake::PutFile("PATCH.TRZ", module);
  fake::PutFile(oldName, old);
  fake::SetDiskSpace(module.size() + 2 * old.size() + kDiskRoom);
  int kind = (control >> 3) & 7;
  if (control & 0x80)
    fake::InterruptAfter(nth);
  else if (kind < fake::kOpCount)
    fake::FailAt(static_cast<fake::Op>(kind), nth, (control & 0x40) != 0);

  ModuleInstaller installer;
  installer.progress = {nullptr, nullptr};
  char oldSlot[kNameSlotSize] = {};
  char newSlot[kNameSlotSize] = "APP.EXE";
  for (uint32_t i = 0; oldName[i]; ++i) oldSlot[i] = oldName[i];
  ResultCode result = installer.InstallModule("PATCH.TRZ", oldSlot, newSlot);

  FUZZ_CHECK(fake::Contents("PATCH.TRZ") == module);
  bool hasTarget = fake::Exists("APP.EXE");
  Bytes target = fake::Contents("APP.EXE");
  if (result == kResultOk) {
    FUZZ_CHECK(hasTarget && Crc(target) == header.newCrc);
  } else if (inPlace) {
    FUZZ_CHECK(target == old);
  } else {
    FUZZ_CHECK(!hasTarget);
  }
  if (!inPlace) FUZZ_CHECK(fake::Contents("OLD.EXE") == old);
  for (const std::string& name : fake::List()) {
    bool known = name == "PATCH.TRZ" || name == "APP.EXE" ||
                 (inPlace && name == "APP.OLD") || (!inPlace && name == "OLD.EXE");
    FUZZ_CHECK(known);
  }
  if (fake::Exists("APP.OLD")) FUZZ_CHECK(fake::Contents("APP.OLD") == old);
  CheckAllReleased();
  return 0;
}
