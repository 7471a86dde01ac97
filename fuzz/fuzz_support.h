// What the fuzz targets share: a check that ends the run where libFuzzer
// sees it, the decoder as the difference tool runs it, and the fake platform's
// files as byte vectors.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "installer/decode_patch.h"
#include "installer/module_installer.h"
#include "platform/file_guard.h"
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
  FileGuard in(FileOpenRead(module));
  FileGuard bits(FileOpenRead(module));
  if (!in || !bits) return false;
  uint8_t raw[kModuleHeaderSize];
  if (FileRead(in.get(), raw, kModuleHeaderSize) != kModuleHeaderSize) return false;
  DecodeModuleHeader(raw, header);
  FileGuard oldFile(FileOpenRead(old));
  FileGuard newFile(oldFile ? FileCreate(out, false) : nullptr);
  if (!newFile) return false;
  PatchStreams streams = {oldFile.get(), newFile.get(), in.get(), bits.get()};
  ProgressSink silent = {nullptr, nullptr};
  bool ok = DecodePatch(*header, 0, ModuleKeyByte(password, header->flags), 10,
                        streams, silent);
  return newFile.Close() && ok;
}
