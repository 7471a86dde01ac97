// The platform interface for POSIX systems (Linux, with small differences for
// macOS): paths found without regard to case, file search, file times, the
// program's own path and unbuffered console output; the file streams are in
// posix_stream.cc.
#define _FILE_OFFSET_BITS 64  // 64-bit off_t and st_size on 32-bit hosts

#include "platform/platform.h"
#include "platform/posix/posix_stream.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

// Names are gathered and sorted when the search opens, so the order is the
// same on every system and file system.
struct PlatformSearch {
  std::vector<std::string> names;
  size_t next;
};

namespace {

// Returns `path` with every backslash used as a slash.
std::string Slashed(const char* path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

// Returns `c` in lower case when it is an ASCII capital letter.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tells whether two names are equal without regard to ASCII case.
bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Tells whether a directory entry of any kind is named `path`.
bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Tells whether `path` is, or links to, a directory.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Tells whether `path` is, or links to, a regular file.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Appends `name` to the directory path `dir` ("" is the current directory).
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Splits a slashed path into its non-empty components.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Finds the entry of `dir` named `name` without regard to ASCII case; the
// smallest by byte order wins among several, and with `want_directory` only
// directories count. Returns "" when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name,
                             bool want_directory) {
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return std::string();
  std::string best;
  while (const dirent* entry = readdir(listing)) {
    if (!SameIgnoringCase(name, entry->d_name)) continue;
    if (!best.empty() && best <= entry->d_name) continue;
    if (want_directory && !IsDirectory(Join(dir, entry->d_name))) continue;
    best = entry->d_name;
  }
  closedir(listing);
  return best;
}

// Returns the path to hand to the system for the path `typed` by a user or
// stored in a module: backslashes become slashes, and each component that
// does not exist under its exact name is looked up without regard to case.
// From the first component not found at all, the rest is kept as typed.
std::string ResolvePath(const char* typed) {
  std::string path = Slashed(typed);
  if (path.empty() || EntryExists(path)) return path;
  std::vector<std::string> parts = SplitComponents(path);
  std::string result = path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string exact = Join(result, parts[i]);
    if (parts[i] == "." || parts[i] == ".." || EntryExists(exact)) {
      result = exact;
      continue;
    }
    bool last = i + 1 == parts.size();
    std::string found = FindIgnoringCase(result, parts[i], !last);
    if (found.empty()) {
      for (size_t j = i; j < parts.size(); ++j) result = Join(result, parts[j]);
      break;
    }
    result = Join(result, found);
  }
  // A trailing slash still demands a directory.
  if (path.back() == '/' && (result.empty() || result.back() != '/')) {
    result += '/';
  }
  return result;
}

// Wraps `fd`, which must be a regular file, in a buffered stream. Closes
// `fd` on failure.
PlatformFile* WrapDescriptor(int fd, bool writing) {
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  // O_NONBLOCK was there only so that opening a FIFO could not hang.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return StreamOpen(fd, writing, static_cast<uint64_t>(info.st_size));
}

// Gives execute permission to whoever may read a reused file, as a freshly
// created one gets from its 0777 mode less the umask.
void AllowExecution(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  mode_t mode = info.st_mode & 07777;
  mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode) fchmod(fd, wanted);
}

// Converts a stamp to the system's form. Returns false for nanoseconds out
// of range, which would otherwise select UTIME_NOW or UTIME_OMIT.
bool ToTimespec(const FileStamp& stamp, timespec* time) {
  if (stamp.raw[2] >= 1000000000u) return false;
  uint64_t bits = (static_cast<uint64_t>(stamp.raw[1]) << 32) | stamp.raw[0];
  time->tv_sec = static_cast<time_t>(static_cast<int64_t>(bits));
  time->tv_nsec = static_cast<long>(stamp.raw[2]);
  return true;
}

// Returns the stamp of `seconds` and `nanoseconds` since 1970.
FileStamp MakeStamp(int64_t seconds, uint32_t nanoseconds) {
  uint64_t bits = static_cast<uint64_t>(seconds);
  FileStamp stamp;
  stamp.raw[0] = static_cast<uint32_t>(bits);
  stamp.raw[1] = static_cast<uint32_t>(bits >> 32);
  stamp.raw[2] = nanoseconds;
  return stamp;
}

// Tells whether `name` matches `pattern`, where "*" is any run and "?" any
// one character, without regard to ASCII case.
bool WildcardMatch(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' &&
               (*pattern == '?' || LowerAscii(*pattern) == LowerAscii(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // Let the last "*" take one more character and try again.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// Tells whether `name` matches a search pattern. A pattern ending in ".*"
// also matches names without a dot, so "*.*" matches every name.
bool PatternMatches(const std::string& pattern, const char* name) {
  if (WildcardMatch(pattern.c_str(), name)) return true;
  size_t size = pattern.size();
  if (size < 2 || pattern.compare(size - 2, 2, ".*") != 0) return false;
  if (strchr(name, '.') != nullptr) return false;
  return WildcardMatch(pattern.substr(0, size - 2).c_str(), name);
}

// Returns the canonical absolute form of `path`, or "" on failure.
std::string RealPath(const char* path) {
  char* real = realpath(path, nullptr);
  if (real == nullptr) return std::string();
  std::string result(real);
  free(real);
  return result;
}

// Returns the running program's real path as the system reports it, or "".
std::string ExecutablePathFromSystem() {
#if defined(__linux__)
  std::string link(256, '\0');
  while (link.size() <= (1u << 20)) {
    ssize_t length = readlink("/proc/self/exe", &link[0], link.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < link.size()) {
      link.resize(static_cast<size_t>(length));
      return link;
    }
    link.resize(link.size() * 2);
  }
  return std::string();
#elif defined(__APPLE__)
  uint32_t length = 0;
  _NSGetExecutablePath(nullptr, &length);
  std::string path(length + 1, '\0');
  if (_NSGetExecutablePath(&path[0], &length) != 0) return std::string();
  return RealPath(path.c_str());
#else
  return std::string();
#endif
}

// Returns the real path of the program started as `argv0`, searching PATH
// the way a shell does for a bare name, or "".
std::string ExecutablePathFromArgv0(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return std::string();
  if (strchr(argv0, '/') != nullptr) return RealPath(argv0);
  const char* search = getenv("PATH");
  std::string list = search ? search : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    std::string candidate = Join(dir.empty() ? "." : dir, argv0);
    if (IsRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0) {
      return RealPath(candidate.c_str());
    }
    start = end + 1;
  }
  return std::string();
}

// Writes all of `text` to `fd`, giving up on any error but an interruption.
// SIGPIPE is held back meanwhile, so a closed pipe ends the output, not the
// program.
void WriteAll(int fd, const char* text, uint32_t length) {
  sigset_t pipe_only, saved, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
  bool broken_pipe = false;
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      broken_pipe = written < 0 && errno == EPIPE;
      break;
    }
    text += written;
    length -= static_cast<uint32_t>(written);
  }
  // Take back our own SIGPIPE so that unblocking does not deliver it.
  if (broken_pipe && !already_pending) {
    sigemptyset(&pending);
    sigpending(&pending);
    int signal_number;
    if (sigismember(&pending, SIGPIPE) == 1) sigwait(&pipe_only, &signal_number);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Files made by FileCreateTemp that are still there, kept in fixed storage
// so that a signal handler can remove them. A slot is free while its first
// byte is 0.
constexpr int kTempSlots = 4;
constexpr size_t kTempNameSize = PATH_MAX;
char temp_names[kTempSlots][kTempNameSize];

// The exit code of the first stop request, 0 while there has been none.
volatile sig_atomic_t stop_code = 0;

bool RememberTemp(const std::string& path) {
  if (path.size() >= kTempNameSize) return false;
  for (char* slot : temp_names) {
    if (slot[0] != '\0') continue;
    memcpy(slot, path.c_str(), path.size() + 1);
    return true;
  }
  return false;
}

void ForgetTemp(const std::string& path) {
  for (char* slot : temp_names) {
    if (slot[0] != '\0' && path == slot) slot[0] = '\0';
  }
}

// The first request sets the exit code for the program to end with; a
// second one removes what FileCreateTemp left and ends the program at once,
// as the signal's default action would.
void OnStopSignal(int signal_number) {
  if (stop_code == 0) {
    stop_code = 128 + signal_number;
    return;
  }
  for (char* slot : temp_names) {
    if (slot[0] != '\0') unlink(slot);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Returns the folder part of a slashed path, with its slash ("" for none).
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Returns the last component of a slashed path.
std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the length of the UTF-8 sequence that starts at `text[i]` when it
// is complete, in shortest form and not a C1 control; 0 otherwise.
size_t Utf8Sequence(const unsigned char* text, size_t length, size_t i) {
  unsigned char lead = text[i];
  size_t size = lead >= 0xF0 && lead <= 0xF4 ? 4
                : lead >= 0xE0                ? 3
                : lead >= 0xC2 && lead <= 0xDF ? 2
                                               : 0;
  if (lead > 0xF4 || size == 0 || i + size > length) return 0;
  for (size_t k = 1; k < size; ++k) {
    if ((text[i + k] & 0xC0) != 0x80) return 0;
  }
  if (size == 3 && lead == 0xE0 && text[i + 1] < 0xA0) return 0;
  if (size == 3 && lead == 0xED && text[i + 1] >= 0xA0) return 0;
  if (size == 4 && lead == 0xF0 && text[i + 1] < 0x90) return 0;
  if (size == 4 && lead == 0xF4 && text[i + 1] >= 0x90) return 0;
  // U+0080 to U+009F are the C1 control characters.
  if (size == 2 && lead == 0xC2 && text[i + 1] < 0xA0) return 0;
  return size;
}

// Returns `text` with every byte that could drive a terminal replaced by
// "?": the C0 controls but CR, LF and TAB, DEL, and the C1 controls, as
// single bytes or in UTF-8. Other bytes, in UTF-8 or not, stay as they are.
std::string Printable(const char* text, uint32_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      bool control = (c < 0x20 && c != '\r' && c != '\n' && c != '\t') ||
                     c == 0x7F;
      out += control ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t size = Utf8Sequence(bytes, length, i);
    if (size > 0) {
      out.append(text + i, size);
      i += size;
    } else {
      // A lone byte of another code page: only the C1 range is unsafe.
      out += (c < 0xA0 || (c == 0xC2 && i + 1 < length && bytes[i + 1] < 0xA0))
                 ? '?'
                 : static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

PlatformFile* FileOpenRead(const char* path) {
  std::string real = ResolvePath(path);
  return WrapDescriptor(open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                        false);
}

// A new file gets its mode from the umask alone; a reused one keeps its
// mode, plus execute permission when `executable`.
PlatformFile* FileCreate(const char* path, bool executable) {
  std::string real = ResolvePath(path);
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  const mode_t mode = executable ? 0777 : 0666;
  int fd = open(real.c_str(), flags | O_EXCL, mode);
  bool reused = fd < 0 && errno == EEXIST;
  if (reused) fd = open(real.c_str(), flags | O_TRUNC, mode);
  PlatformFile* file = WrapDescriptor(fd, true);
  if (file != nullptr && reused && executable) {
    AllowExecution(StreamDescriptor(file));
  }
  return file;
}

bool FileModifyTime(PlatformFile* file, FileStamp* stamp) {
  struct stat info;
  if (fstat(StreamDescriptor(file), &info) != 0) return false;
#ifdef __APPLE__
  const timespec& time = info.st_mtimespec;
#else
  const timespec& time = info.st_mtim;
#endif
  *stamp = MakeStamp(time.tv_sec, static_cast<uint32_t>(time.tv_nsec));
  return true;
}

bool FileSetTimes(const char* path, const FileStamp& access,
                  const FileStamp& modify) {
  timespec times[2];
  if (!ToTimespec(access, &times[0]) || !ToTimespec(modify, &times[1])) {
    return false;
  }
  std::string real = ResolvePath(path);
  return utimensat(AT_FDCWD, real.c_str(), times, 0) == 0;
}

FileStamp StampFromUnixTime(int32_t seconds) {
  return MakeStamp(seconds, 0);
}

bool FileDelete(const char* path) {
  std::string real = ResolvePath(path);
  if (unlink(real.c_str()) != 0) return false;
  ForgetTemp(real);
  return true;
}

bool FileExists(const char* path) {
  return EntryExists(ResolvePath(path));
}

PlatformFile* FileCreateTemp(const char* beside, bool executable, char* name,
                             uint32_t size) {
  std::string real = ResolvePath(beside);
  std::string folder = FolderOf(real);
  std::string base = "." + LastComponent(real) + ".trz-";
  static uint32_t serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t mix = static_cast<uint32_t>(getpid()) * 2654435761u ^
                   static_cast<uint32_t>(time(nullptr)) ^ (++serial * 40503u);
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%06x", mix & 0xFFFFFFu);
    std::string path = folder + base + suffix;
    if (path.size() + 1 > size) return nullptr;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK |
                                     O_CLOEXEC | O_NOFOLLOW,
                  executable ? 0777 : 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 || !RememberTemp(path)) {
      if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
      }
      return nullptr;
    }
    PlatformFile* file = WrapDescriptor(fd, true);
    if (file == nullptr) {
      unlink(path.c_str());
      ForgetTemp(path);
      return nullptr;
    }
    memcpy(name, path.c_str(), path.size() + 1);
    return file;
  }
  return nullptr;
}

bool FileReplace(const char* from, const char* to) {
  std::string source = ResolvePath(from);
  if (rename(source.c_str(), ResolvePath(to).c_str()) != 0) return false;
  ForgetTemp(source);
  return true;
}

bool FileCopyMode(const char* source, const char* target) {
  struct stat info;
  if (stat(ResolvePath(source).c_str(), &info) != 0) return false;
  return chmod(ResolvePath(target).c_str(), info.st_mode & 07777) == 0;
}

// A file that nobody may write counts as read-only, also for a user whom
// the system would let write it anyway.
bool FileWritable(const char* path) {
  std::string real = ResolvePath(path);
  struct stat info;
  if (stat(real.c_str(), &info) == 0) {
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    if (access(real.c_str(), W_OK) != 0) return false;
  }
  std::string folder = FolderOf(real);
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

bool FileIsRegular(const char* path) {
  return IsRegularFile(ResolvePath(path));
}

bool FileIdentity(const char* path, FileId* id) {
  struct stat info;
  if (stat(ResolvePath(path).c_str(), &info) != 0) return false;
  uint64_t device = static_cast<uint64_t>(info.st_dev);
  uint64_t inode = static_cast<uint64_t>(info.st_ino);
  id->raw[0] = static_cast<uint32_t>(device);
  id->raw[1] = static_cast<uint32_t>(device >> 32);
  id->raw[2] = static_cast<uint32_t>(inode);
  id->raw[3] = static_cast<uint32_t>(inode >> 32);
  return true;
}

void InterruptsCatch() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
}

int Interrupted() {
  return stop_code;
}

// Returns null only when the directory cannot be read; a pattern matching
// nothing gives a search whose first SearchNext returns null.
PlatformSearch* SearchOpen(const char* pattern) {
  std::string typed = Slashed(pattern);
  size_t slash = typed.rfind('/');
  std::string dir;
  std::string name_pattern = typed;
  if (slash != std::string::npos) {
    dir = ResolvePath(typed.substr(0, slash == 0 ? 1 : slash).c_str());
    name_pattern = typed.substr(slash + 1);
  }
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return nullptr;
  PlatformSearch* search = new (std::nothrow) PlatformSearch;
  if (search == nullptr) {
    closedir(listing);
    return nullptr;
  }
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    if (!PatternMatches(name_pattern, entry->d_name)) continue;
    if (IsRegularFile(Join(dir, entry->d_name))) {
      search->names.push_back(entry->d_name);
    }
  }
  closedir(listing);
  std::sort(search->names.begin(), search->names.end());
  search->next = 0;
  return search;
}

const char* SearchNext(PlatformSearch* search) {
  if (search->next >= search->names.size()) return nullptr;
  return search->names[search->next++].c_str();
}

void SearchClose(PlatformSearch* search) {
  delete search;
}

bool ProgramPath(const char* argv0, char* buffer, uint32_t size) {
  std::string path = ExecutablePathFromSystem();
  if (path.empty()) path = ExecutablePathFromArgv0(argv0);
  if (path.empty() || path.size() >= size) return false;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

void ConsoleWrite(const char* text, uint32_t length) {
  // The console is standard error, so that it follows a redirection.
  std::string shown = Printable(text, length);
  WriteAll(2, shown.data(), static_cast<uint32_t>(shown.size()));
}

void StdoutWrite(const char* text, uint32_t length) {
  WriteAll(1, text, length);
}

// Nothing to do: StdoutWrite keeps no buffer.
void StdoutFlush() {}

// Never returns null for a size of 0 on success: it gives a 1-byte block.
void* MemAlloc(uint32_t size) {
  return malloc(size == 0 ? 1 : size);
}

void MemFree(void* block) {
  free(block);
}

const char* PlatformName() {
#if defined(__linux__)
  return "Linux";
#elif defined(__APPLE__)
  return "macOS";
#else
  return "Unix";
#endif
}

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}
