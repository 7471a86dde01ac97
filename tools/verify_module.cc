// VerifyModule: the installer's DecodePatch on the finished module file.
#include <string.h>

#include "installer/decode_patch.h"
#include "platform/file_guard.h"
#include "tools/module_file.h"

namespace {

// Decodes into `scratchPath`. Returns false when a file cannot be opened or
// the decoder stops early.
bool DecodeToFile(const std::string& modulePath, const std::string& oldPath,
                  const std::string& password, const std::string& scratchPath) {
  FileGuard module(FileOpenRead(modulePath.c_str()));
  FileGuard bits(FileOpenRead(modulePath.c_str()));
  if (!module || !bits) return false;
  uint8_t raw[kModuleHeaderSize];
  if (FileRead(module.get(), raw, kModuleHeaderSize) != kModuleHeaderSize) return false;
  ModuleHeader header;
  DecodeModuleHeader(raw, &header);
  FileGuard oldFile(FileOpenRead(oldPath.c_str()));
  FileGuard newFile(oldFile ? FileCreate(scratchPath.c_str(), false) : nullptr);
  if (!newFile) return false;
  PatchStreams streams = {oldFile.get(), newFile.get(), module.get(), bits.get()};
  ProgressSink silent = {nullptr, nullptr};
  bool ok = DecodePatch(header, 0, ModuleKeyByte(password.c_str(), header.flags), 10,
                        streams, silent);
  return newFile.Close() && ok;
}

}  // namespace

bool VerifyModule(const std::string& modulePath, const std::string& oldPath,
                  const std::string& password, const ByteVector& expected,
                  const std::string& scratchPath) {
  bool same = DecodeToFile(modulePath, oldPath, password, scratchPath);
  // Read back a piece at a time: the rebuilt file is never held whole.
  FileGuard rebuilt(same ? FileOpenRead(scratchPath.c_str()) : nullptr);
  same = static_cast<bool>(rebuilt);
  std::vector<uint8_t> piece(1u << 20);
  for (size_t at = 0; same;) {
    uint32_t got = FileRead(rebuilt.get(), piece.data(), static_cast<uint32_t>(piece.size()));
    if (got == 0) {
      same = at == expected.size();
      break;
    }
    same = got <= expected.size() - at && memcmp(piece.data(), expected.data() + at, got) == 0;
    at += got;
  }
  rebuilt.Close();
  FileDelete(scratchPath.c_str());
  return same;
}
