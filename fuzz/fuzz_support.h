// What the fuzz targets share: a check that ends the run where libFuzzer
// sees it, an installer without a progress bar, and the fake platform's
// files as byte vectors.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "installer/module_installer.h"
#include "platform/fake/fake_control.h"

using Bytes = std::vector<uint8_t>;

// Ends the run with a message when `condition` fails: libFuzzer keeps the
// input as a crash.
#define FUZZ_CHECK(condition)                                             \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,    \
              #condition);                                                \
      __builtin_trap();                                                   \
    }                                                                     \
  } while (0)

class QuietInstaller : public ModuleInstaller {
 public:
  void ProgressBegin() override {}
  void ProgressStep() override {}
  void ProgressEnd() override {}
};

// Checks that every stream, search and block of memory was given back.
inline void CheckAllReleased() {
  FUZZ_CHECK(fake::OpenFiles() == 0);
  FUZZ_CHECK(fake::OpenSearches() == 0);
  FUZZ_CHECK(fake::LiveBlocks() == 0);
}

// Decodes the module in the fake file `module` (at offset 0) against the
// fake file `old` into `out` with the installer's decoder, as trzdiff
// verifies a module. Returns false when a file cannot be opened or the
// decoder stops early; `header` receives the module's header.
inline bool DecodeModule(const char* module, const char* old, const char* out,
                         ModuleHeader* header, const char* password = "") {
  QuietInstaller installer;
  installer.SetPassword(password);
  PlatformFile* in = FileOpenRead(module);
  if (!in) return false;
  uint8_t raw[kModuleHeaderSize];
  bool ok = FileRead(in, raw, kModuleHeaderSize) == kModuleHeaderSize;
  DecodeModuleHeader(raw, &installer.header);
  *header = installer.header;
  const ModuleHeader& h = installer.header;
  uint32_t body = kModuleHeaderSize + h.producerTextLength + h.oldNameLength +
                  h.newNameLength + h.commentLength;
  ok = ok && FileSeek(in, body);
  PlatformFile* oldFile = ok ? FileOpenRead(old) : nullptr;
  PlatformFile* newFile = oldFile ? FileCreate(out, false) : nullptr;
  ok = newFile && installer.DecodePatch(oldFile, newFile, in);
  bool closed = FileClose(newFile);
  FileClose(oldFile);
  FileClose(in);
  return ok && closed;
}
