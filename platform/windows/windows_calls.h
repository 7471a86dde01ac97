// What the files of the Windows platform share: paths in the system's
// UTF-16, stream handles, and the clean-up of temporary files at the end.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/windows_text.h"

// Room for any path the programs hold (at most kPathBufferSize bytes, plus
// a temporary file's name), in UTF-16 units: never more than its bytes.
const uint32_t kWidePathSize = 1024 + 96;

// A path in the system's UTF-16. `ok` is false when it did not fit.
struct WidePathBuffer {
  explicit WidePathBuffer(const char* path)
      : ok(WidePath(path, reinterpret_cast<char16_t*>(text), kWidePathSize)) {}
  wchar_t text[kWidePathSize];
  bool ok;
};

// Wraps an open handle in a buffered stream; `flushOnClose` asks for the
// data to reach the disk before FileClose returns. Closes the handle and
// returns null on failure.
PlatformFile* WindowsWrapHandle(HANDLE handle, bool writing, bool flushOnClose);

// Opens `path` (links followed; folders too) to ask what it is. Returns
// INVALID_HANDLE_VALUE when nothing is there.
HANDLE WindowsOpenToQuery(const wchar_t* path);

// Removes every file FileCreateTemp made that is still there. Safe to call
// from the console control thread.
void WindowsRemoveTemps();

// Writes UTF-16 text to the console handle, or as UTF-8 to a file or pipe.
void WindowsWriteText(HANDLE handle, const wchar_t* text, uint32_t units);
