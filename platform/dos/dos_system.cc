// The rest of the DOS platform interface: directory search, the program's
// own path, console and standard output, and the platform's name and path
// separators.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace {

// Points DOS's disk transfer area, where find first/next report, at `dta`.
void SetDta(uint8_t* dta) { DosCallAx(0x1A00, 0, 0, Near(dta)); }

void WriteHandle(uint16_t handle, const char* text, uint32_t length) {
  while (length > 0) {
    uint16_t chunk = length > 0x4000 ? 0x4000 : static_cast<uint16_t>(length);
    int32_t written = DosCallAx(0x4000, handle, chunk, Near(text));
    if (written <= 0) return;
    text += written;
    length -= written;
  }
}

}  // namespace

// Each search keeps its own transfer area, so that two searches do not mix.
struct PlatformSearch {
  uint8_t dta[43];
  bool pending;  // the DTA holds a name SearchNext has not returned yet
  char name[13];
};

// Attribute mask 0: ordinary files only (read-only and archived ones too),
// in the order of the directory.
PlatformSearch* SearchOpen(const char* pattern) {
  PlatformSearch* search =
      static_cast<PlatformSearch*>(MemAlloc(sizeof(PlatformSearch)));
  if (!search) return nullptr;
  SetDta(search->dta);
  int32_t found = DosCallAx(0x4E00, 0, 0, Near(pattern));
  search->pending = found >= 0;
  // No match is 2, or 12h in DOSBox; a missing directory is 3.
  if (found == -3) {
    MemFree(search);
    return nullptr;
  }
  return search;
}

const char* SearchNext(PlatformSearch* search) {
  if (!search->pending) return nullptr;
  for (int i = 0; i < 13; ++i) search->name[i] = search->dta[0x1E + i];
  search->name[12] = 0;
  SetDta(search->dta);
  search->pending = DosCallAx(0x4F00, 0, 0, 0) >= 0;
  return search->name;
}

void SearchClose(PlatformSearch* search) { MemFree(search); }

// The start-up code has found the path already; argv[0] holds it.
bool ProgramPath(const char* argv0, char* buffer, uint32_t size) {
  uint32_t n = 0;
  while (argv0[n]) ++n;
  if (n == 0 || n >= size) return DosProgramPath(buffer, size);
  for (uint32_t i = 0; i <= n; ++i) buffer[i] = argv0[i];
  return true;
}

// Handle 2 is the console: COMMAND.COM cannot redirect it.
void ConsoleWrite(const char* text, uint32_t length) {
  WriteHandle(2, text, length);
}

// Standard output is a text stream: each "\n" goes out as "\r\n".
void StdoutWrite(const char* text, uint32_t length) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    WriteHandle(1, text + start, i - start);
    WriteHandle(1, "\r\n", 2);
    start = i + 1;
  }
  WriteHandle(1, text + start, length - start);
}

// Nothing to do: StdoutWrite keeps no buffer.
void StdoutFlush() {}

const char* PlatformName() { return "Dos"; }

bool IsPathSeparator(char c) { return c == '\\' || c == ':'; }
