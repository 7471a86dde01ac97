// Replacing files safely on Windows: temporary files beside their targets,
// moves into place with MoveFileExW, what a name holds and which file it
// is, and stop requests from the console.
#include "platform/windows/windows_calls.h"

namespace {

// The files FileCreateTemp made that are still there, kept in fixed storage
// so that the console control thread can remove them. A slot's name counts
// only while its flag is set, and is written only while it is clear.
const int kTempSlots = 4;
wchar_t tempNames[kTempSlots][kWidePathSize];
volatile LONG tempUsed[kTempSlots];

// The exit code of the first stop request, 0 while there has been none.
volatile LONG stopCode;

bool SameText(const wchar_t* a, const wchar_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

void Forget(const wchar_t* path) {
  for (int i = 0; i < kTempSlots; ++i)
    if (tempUsed[i] && SameText(tempNames[i], path)) InterlockedExchange(&tempUsed[i], 0);
}

// Ctrl-C and Ctrl-Break ask for 130; closing the console window, logging
// off and shutting down for 129, as a hangup does on POSIX. A first request
// lets the program stop cleanly; a second one ends it at once, after
// removing its temporary files. After a close, Windows ends the process
// when the handler returns (or after 5 seconds): the handler waits for the
// program to stop by itself until shortly before.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  bool keyboard = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  LONG code = keyboard ? 130 : 129;
  if (InterlockedCompareExchange(&stopCode, code, 0) == 0) {
    if (keyboard) return TRUE;
    Sleep(4000);
  }
  WindowsRemoveTemps();
  ExitProcess(static_cast<UINT>(stopCode));
  return TRUE;
}

// Returns the length of the folder part of `path`, up to and including its
// last "\", "/" or ":".
uint32_t FolderLength(const char* path) {
  uint32_t folder = 0;
  for (uint32_t i = 0; path[i] != 0; ++i)
    if (IsPathSeparator(path[i])) folder = i + 1;
  return folder;
}

}  // namespace

void WindowsRemoveTemps() {
  for (int i = 0; i < kTempSlots; ++i)
    if (tempUsed[i]) DeleteFileW(tempNames[i]);
}

HANDLE WindowsOpenToQuery(const wchar_t* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Names are ~trzXXXXXXXX.tmp: a fixed length fits any folder, "~" marks a
// scratch file to Windows users, and eight hex digits of a mix of the
// process id, the tick count and a serial number seldom meet. CREATE_NEW
// fails on an existing name instead of emptying it. The handle lets others
// delete the name, so that the control thread can remove the file while it
// is open; the data is flushed to the disk on close, so that the file moved
// into place later holds it even after a power cut.
PlatformFile* FileCreateTemp(const char* beside, bool, char* name, uint32_t size) {
  static uint32_t serial;
  uint32_t folder = FolderLength(beside);
  const char kPattern[] = "~trz00000000.tmp";
  if (folder + sizeof kPattern > size) return nullptr;
  int slot = 0;
  while (slot < kTempSlots && tempUsed[slot]) ++slot;
  if (slot == kTempSlots) return nullptr;
  CopyMemory(name, beside, folder);
  CopyMemory(name + folder, kPattern, sizeof kPattern);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t mix = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^
                   (++serial * 40503u);
    for (int i = 11; i > 3; --i, mix >>= 4)
      name[folder + i] = "0123456789abcdef"[mix & 15];
    if (!WidePath(name, reinterpret_cast<char16_t*>(tempNames[slot]), kWidePathSize))
      return nullptr;
    HANDLE handle = CreateFileW(tempNames[slot], GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    InterlockedExchange(&tempUsed[slot], 1);
    PlatformFile* file = WindowsWrapHandle(handle, true, true);
    if (file == nullptr) FileDelete(name);
    return file;
  }
  return nullptr;
}

// MoveFileExW replaces the name: a link there is replaced, not followed,
// and the other names of the file keep their contents. It refuses a
// read-only file, a folder, and a file in use that may not be deleted.
bool FileReplace(const char* from, const char* to) {
  WidePathBuffer source(from), target(to);
  if (!source.ok || !target.ok ||
      !MoveFileExW(source.text, target.text, MOVEFILE_REPLACE_EXISTING))
    return false;
  Forget(source.text);
  return true;
}

bool FileDelete(const char* path) {
  WidePathBuffer wide(path);
  if (!wide.ok || !DeleteFileW(wide.text)) return false;
  Forget(wide.text);
  return true;
}

bool FileExists(const char* path) {
  WidePathBuffer wide(path);
  return wide.ok && GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

// Windows keeps no permission bits; the hidden and system attributes say
// how a file is shown, and go over to the file that replaces it.
bool FileCopyMode(const char* source, const char* target) {
  WidePathBuffer from(source), to(target);
  if (!from.ok || !to.ok) return false;
  DWORD kept = GetFileAttributesW(from.text), now = GetFileAttributesW(to.text);
  if (kept == INVALID_FILE_ATTRIBUTES || now == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD kShown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return SetFileAttributesW(to.text, (now & ~kShown) | (kept & kShown)) != 0;
}

// A file with the read-only attribute counts as read-only for every user.
// Otherwise it must open for writing: that fails where its access list
// says no and where a running program holds it. Whether the folder takes a
// new name cannot be told beforehand: creating the temporary file fails.
bool FileWritable(const char* path) {
  WidePathBuffer wide(path);
  if (!wide.ok) return false;
  DWORD attributes = GetFileAttributesW(wide.text);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return false;
  HANDLE handle = CreateFileW(wide.text, GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// A disk file, not a folder, nor a device such as NUL or CON (which every
// folder seems to hold).
bool FileIsRegular(const char* path) {
  WidePathBuffer wide(path);
  if (!wide.ok) return false;
  HANDLE handle = WindowsOpenToQuery(wide.text);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  return regular;
}

// The volume's serial number and the file's index on it, the same under
// every name and hard link.
bool FileIdentity(const char* path, FileId* id) {
  WidePathBuffer wide(path);
  if (!wide.ok) return false;
  HANDLE handle = WindowsOpenToQuery(wide.text);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  id->raw[0] = info.dwVolumeSerialNumber;
  id->raw[1] = info.nFileIndexLow;
  id->raw[2] = info.nFileIndexHigh;
  id->raw[3] = 0;
  return true;
}

void InterruptsCatch() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int Interrupted() { return static_cast<int>(stopCode); }
