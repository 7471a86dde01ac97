// The rest of the Windows platform interface: directory search, the
// program's own path, the console and standard output, memory, and the
// platform's name and path separators.
#include "platform/windows/windows_calls.h"

namespace {

// Tells whether two units are the same without regard to case, as the
// file system compares names.
bool SameNoCase(char16_t a, char16_t b) {
  if (a == b) return true;
  const wchar_t x = a, y = b;
  return CompareStringOrdinal(&x, 1, &y, 1, TRUE) == CSTR_EQUAL;
}

// Where console text goes: the console itself when there is one, else
// standard error. Opened on first use.
HANDLE consoleOut = INVALID_HANDLE_VALUE;

HANDLE ConsoleHandle() {
  if (consoleOut == INVALID_HANDLE_VALUE) {
    consoleOut = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (consoleOut != INVALID_HANDLE_VALUE && !GetConsoleMode(consoleOut, &mode)) {
      CloseHandle(consoleOut);
      consoleOut = INVALID_HANDLE_VALUE;
    }
    if (consoleOut == INVALID_HANDLE_VALUE) consoleOut = GetStdHandle(STD_ERROR_HANDLE);
  }
  return consoleOut;
}

// Writes `text` to `handle` as UTF-16 (see WindowsWriteText), read as UTF-8
// when valid, else as code page 437. With `shown`, every control character
// but CR, LF and TAB (C0, DEL and C1) becomes "?", so that names and
// comments cannot drive a terminal; with `lineEnds`, "\n" becomes "\r\n".
void WriteConverted(HANDLE handle, const char* text, uint32_t length, bool shown,
                    bool lineEnds) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  bool utf8 = IsUtf8(text, length);
  wchar_t chunk[512];
  uint32_t n = 0;
  for (uint32_t at = 0; at < length;) {
    uint32_t c = NextChar(text, length, &at, utf8);
    bool control = (c < 0x20 && c != '\r' && c != '\n' && c != '\t') ||
                   (c >= 0x7F && c < 0xA0);
    if (shown && control) c = '?';
    if (lineEnds && c == '\n') chunk[n++] = '\r';
    if (c >= 0x10000) {
      chunk[n++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      chunk[n++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      chunk[n++] = static_cast<wchar_t>(c);
    }
    if (n + 3 > sizeof chunk / sizeof chunk[0] || at == length) {
      WindowsWriteText(handle, chunk, n);
      n = 0;
    }
  }
}

void WriteAll(HANDLE handle, const void* data, uint32_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

}  // namespace

void WindowsWriteText(HANDLE handle, const wchar_t* text, uint32_t units) {
  DWORD mode, written;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text, units, &written, nullptr);
    return;
  }
  char bytes[4 * 512 + 1];
  int32_t n = Utf8FromWide(reinterpret_cast<const char16_t*>(text), units, bytes,
                           sizeof bytes, nullptr);
  if (n > 0) WriteAll(handle, bytes, static_cast<uint32_t>(n));
}

// --- directory search -----------------------------------------------------------
// Names are gathered and sorted by their UTF-8 bytes when the search opens,
// as on POSIX, so that a pattern gives the same order on every system.

struct PlatformSearch {
  char* text;          // the names found, NUL-terminated, one after another
  uint32_t used, room;  // bytes of `text` in use, and allocated
  const char** names;  // the names in order, once sorted
  uint32_t count, next;
};

namespace {

// Appends a name to the search's text. Returns false when memory runs out.
bool AddName(PlatformSearch* search, const char* name, uint32_t length) {
  if (search->used + length + 1 > search->room) {
    uint32_t room = search->room * 2 + length + 1 + 4096;
    char* text = static_cast<char*>(MemAlloc(room));
    if (text == nullptr) return false;
    CopyMemory(text, search->text, search->used);
    MemFree(search->text);
    search->text = text;
    search->room = room;
  }
  CopyMemory(search->text + search->used, name, length + 1);
  search->used += length + 1;
  ++search->count;
  return true;
}

// Tells whether an entry is an ordinary file: no folder, and not hidden or
// a system file (as DOS leaves them out); a link counts when it leads to a
// regular file.
bool Ordinary(const WIN32_FIND_DATAW& entry, const wchar_t* folder, uint32_t folderLength) {
  const DWORD kLeftOut = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  if ((entry.dwFileAttributes & kLeftOut) != 0) return false;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  wchar_t path[kWidePathSize];
  uint32_t n = 0;
  for (; n < folderLength; ++n) path[n] = folder[n];
  for (const wchar_t* c = entry.cFileName; *c != 0 && n + 1 < kWidePathSize; ++c)
    path[n++] = *c;
  path[n] = 0;
  HANDLE handle = WindowsOpenToQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  return regular;
}

}  // namespace

// Lists the folder whole and matches each long name itself: the system's
// own matching also takes 8.3 names ("*.TRZ" would find "A.TRZIP").
PlatformSearch* SearchOpen(const char* pattern) {
  WidePathBuffer wide(pattern);
  if (!wide.ok) return nullptr;
  uint32_t folder = 0;
  for (uint32_t i = 0; wide.text[i] != 0; ++i)
    if (wide.text[i] == '\\' || wide.text[i] == '/' || wide.text[i] == ':') folder = i + 1;
  wchar_t names[kWidePathSize + 2];
  for (uint32_t i = 0; i < folder; ++i) names[i] = wide.text[i];
  names[folder] = '*';
  names[folder + 1] = 0;
  const char16_t* namePattern = reinterpret_cast<const char16_t*>(wide.text + folder);

  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(names, &entry);
  if (find == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
  PlatformSearch* search = static_cast<PlatformSearch*>(MemAlloc(sizeof(PlatformSearch)));
  if (search == nullptr) {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return nullptr;
  }
  *search = PlatformSearch{nullptr, 0, 0, nullptr, 0, 0};
  bool ok = true;
  for (bool more = find != INVALID_HANDLE_VALUE; ok && more;
       more = FindNextFileW(find, &entry) != 0) {
    const char16_t* found = reinterpret_cast<const char16_t*>(entry.cFileName);
    if (!PatternMatches(namePattern, found, SameNoCase) || !Ordinary(entry, names, folder))
      continue;
    // A name with a lone surrogate has no UTF-8 form: it cannot be named.
    char name[4 * MAX_PATH];
    bool exact;
    uint32_t units = 0;
    while (found[units] != 0) ++units;
    int32_t length = Utf8FromWide(found, units, name, sizeof name, &exact);
    if (length >= 0 && exact) ok = AddName(search, name, static_cast<uint32_t>(length));
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  search->names = static_cast<const char**>(MemAlloc(sizeof(char*) * (search->count + 1)));
  if (!ok || search->names == nullptr) {
    SearchClose(search);
    return nullptr;
  }
  const char* name = search->text;
  for (uint32_t i = 0; i < search->count; ++i) {
    search->names[i] = name;
    while (*name != 0) ++name;
    ++name;
  }
  SortNames(search->names, search->count);
  return search;
}

const char* SearchNext(PlatformSearch* search) {
  return search->next < search->count ? search->names[search->next++] : nullptr;
}

void SearchClose(PlatformSearch* search) {
  if (search == nullptr) return;
  MemFree(search->text);
  MemFree(search->names);
  MemFree(search);
}

// --- the program, the console, standard output ------------------------------------

bool ProgramPath(const char*, char* buffer, uint32_t size) {
  wchar_t path[kWidePathSize];
  DWORD units = GetModuleFileNameW(nullptr, path, kWidePathSize);
  if (units == 0 || units >= kWidePathSize) return false;
  bool exact;
  return Utf8FromWide(reinterpret_cast<const char16_t*>(path), units, buffer, size,
                      &exact) >= 0 &&
         exact;
}

void ConsoleWrite(const char* text, uint32_t length) {
  WriteConverted(ConsoleHandle(), text, length, true, false);
}

// To a console the text is shown like console text; to a file or a pipe
// the bytes go out as they are, with each "\n" as "\r\n".
void StdoutWrite(const char* text, uint32_t length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  if (GetConsoleMode(out, &mode)) {
    WriteConverted(out, text, length, false, true);
    return;
  }
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    WriteAll(out, text + start, i - start);
    WriteAll(out, "\r\n", 2);
    start = i + 1;
  }
  WriteAll(out, text + start, length - start);
}

// Nothing to do: StdoutWrite keeps no buffer.
void StdoutFlush() {}

// --- memory ---------------------------------------------------------------------

void* MemAlloc(uint32_t size) { return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size); }

void MemFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

const char* PlatformName() { return "Windows"; }

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }
