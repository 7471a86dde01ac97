// Stand-ins for the DOS calls that replace files safely and catch Ctrl-C,
// until their DOS implementations land; weak, so those take over.
#include "platform/platform.h"

__attribute__((weak)) PlatformFile* FileCreateTemp(const char* beside, bool executable,
                                                   char* name, uint32_t size) {
  const char kName[] = "TRZTEMP.$$$";
  (void)beside;
  if (size < sizeof kName) return nullptr;
  for (uint32_t i = 0; i < sizeof kName; ++i) name[i] = kName[i];
  return FileCreate(name, executable);
}
__attribute__((weak)) bool FileReplace(const char*, const char*) { return false; }
__attribute__((weak)) bool FileCopyMode(const char*, const char*) { return false; }
__attribute__((weak)) bool FileWritable(const char*) { return true; }
__attribute__((weak)) bool FileIsRegular(const char* path) { return FileExists(path); }
__attribute__((weak)) bool FileIdentity(const char*, FileId*) { return false; }
__attribute__((weak)) void InterruptsCatch() {}
__attribute__((weak)) int Interrupted() { return 0; }
