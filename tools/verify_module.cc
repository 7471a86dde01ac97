// VerifyModule: the installer's DecodePatch on the finished module file.
// Built without RTTI, as the installer is, since it derives from its class.
#include <fstream>
#include <iterator>

#include "installer/module_installer.h"
#include "tools/module_file.h"

namespace {

// The installer without its progress bar.
class SilentInstaller : public ModuleInstaller {
 public:
  void ProgressBegin() override {}
  void ProgressStep() override {}
  void ProgressEnd() override {}
};

// Decodes into `scratchPath`. Returns false when a file cannot be opened or
// the decoder stops early.
bool DecodeToFile(const std::string& modulePath, const std::string& oldPath,
                  const std::string& password, const std::string& scratchPath) {
  SilentInstaller installer;
  installer.SetPassword(password.c_str());
  PlatformFile* module = FileOpenRead(modulePath.c_str());
  if (!module) return false;
  uint8_t raw[kModuleHeaderSize];
  bool ok = FileRead(module, raw, kModuleHeaderSize) == kModuleHeaderSize;
  DecodeModuleHeader(raw, &installer.header);
  const ModuleHeader& h = installer.header;
  uint32_t body = kModuleHeaderSize + h.producerTextLength + h.oldNameLength +
                  h.newNameLength + h.commentLength;
  ok = ok && FileSeek(module, body);
  PlatformFile* oldFile = ok ? FileOpenRead(oldPath.c_str()) : nullptr;
  PlatformFile* newFile = oldFile ? FileCreate(scratchPath.c_str(), false) : nullptr;
  ok = newFile && installer.DecodePatch(oldFile, newFile, module);
  bool closed = FileClose(newFile);
  FileClose(oldFile);
  FileClose(module);
  return ok && closed;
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
