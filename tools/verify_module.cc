// VerifyModule: the installer's DecodePatch on the finished module file.
#include <fstream>
#include <iterator>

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
  bool decoded = DecodeToFile(modulePath, oldPath, password, scratchPath);
  bool same = false;
  if (decoded) {
    std::ifstream in(scratchPath, std::ios::binary);
    ByteVector got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    same = got == expected;
  }
  FileDelete(scratchPath.c_str());
  return same;
}
