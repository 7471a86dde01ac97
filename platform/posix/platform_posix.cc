// The platform interface for POSIX systems (Linux, with small differences for
// macOS): files by name, file times, interruptions and memory. Paths are in
// posix_path.cc, the search and the program's own path in posix_search.cc,
// the console in posix_console.cc and the file streams in posix_stream.cc.
#define _FILE_OFFSET_BITS 64  // 64-bit off_t and st_size on 32-bit hosts

#include "platform/platform.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/posix_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// Wraps `fd`, which must be a regular file, in a buffered stream. Closes
// `fd` on failure.
PlatformFile* WrapDescriptor(int fd, bool writing) {
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  // O_NONBLOCK was there only so that opening a FIFO could not hang. The
  // descriptors are opened with no other flag that F_SETFL changes.
  fcntl(fd, F_SETFL, 0);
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

// Files made by FileCreateTemp that are still there, kept in fixed storage
// so that a signal handler can remove them. A slot's name counts while its
// flag is set; the flags lie apart from the names so that a program that
// makes one temporary file touches one page of names, not every slot's.
constexpr int kTempSlots = 4;
constexpr size_t kTempNameSize = PATH_MAX;
char temp_names[kTempSlots][kTempNameSize];
volatile sig_atomic_t temp_used[kTempSlots];

// The exit code of the first stop request, 0 while there has been none.
volatile sig_atomic_t stop_code = 0;

bool RememberTemp(const PathText& path) {
  if (path.length >= kTempNameSize) return false;
  for (int i = 0; i < kTempSlots; ++i) {
    if (temp_used[i]) continue;
    memcpy(temp_names[i], path.text, path.length + 1);
    temp_used[i] = 1;
    return true;
  }
  return false;
}

void ForgetTemp(const PathText& path) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (temp_used[i] && strcmp(path.text, temp_names[i]) == 0) temp_used[i] = 0;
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
  for (int i = 0; i < kTempSlots; ++i) {
    if (temp_used[i]) unlink(temp_names[i]);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Runs `act` (0 on success, else -1 with errno set) on the system path of
// `typed` in `real`: first as typed, and when no entry is there under that
// exact name, once more under the name found without regard to case, if it
// differs. For calls that make no new name; returns act's last result.
template <typename Act>
int OnPath(const char* typed, PathText* real, Act act) {
  if (!PathFromTyped(typed, real)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int result = act(real->text);
  if (result == 0 || errno != ENOENT) return result;
  PathText exact = *real;
  PathFound found;
  if (!ResolveMissing(exact, real, &found)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (found == kPathMissing || strcmp(exact.text, real->text) == 0) {
    errno = ENOENT;
    return result;
  }
  return act(real->text);
}

}  // namespace

PlatformFile* FileOpenRead(const char* path) {
  PathText real;
  int fd = -1;
  OnPath(path, &real, [&fd](const char* name) {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? -1 : 0;
  });
  return WrapDescriptor(fd, false);
}

// A new file gets its mode from the umask alone; a reused one keeps its
// mode, plus execute permission when `executable`.
PlatformFile* FileCreate(const char* path, bool executable) {
  PathText real;
  if (!ResolvePath(path, &real)) return nullptr;
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  const mode_t mode = executable ? 0777 : 0666;
  int fd = open(real.text, flags | O_EXCL, mode);
  bool reused = fd < 0 && errno == EEXIST;
  if (reused) fd = open(real.text, flags | O_TRUNC, mode);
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
  PathText real;
  return OnPath(path, &real, [&times](const char* name) {
           return utimensat(AT_FDCWD, name, times, 0);
         }) == 0;
}

FileStamp StampFromUnixTime(int32_t seconds) {
  return MakeStamp(seconds, 0);
}

bool FileDelete(const char* path) {
  PathText real;
  if (OnPath(path, &real, unlink) != 0) return false;
  ForgetTemp(real);
  return true;
}

bool FileExists(const char* path) {
  PathText real;
  PathFound found;
  if (!ResolvePath(path, &real, &found)) return false;
  struct stat info;
  return found == kPathThere ||
         (found == kPathUnknown && lstat(real.text, &info) == 0);
}

PlatformFile* FileCreateTemp(const char* beside, bool executable, char* name,
                             uint32_t size) {
  // The name is ".<last component>.trz-<six hex digits>" in the same folder;
  // only the folder is looked up, the last component is taken as typed.
  PathText path, last;
  if (!PathFromTyped(beside, &last)) return nullptr;
  size_t folder = FolderLength(last.text, last.length);
  if (folder == 0) {
    PathSet(&path, "", 0);
  } else {
    char typed[PATH_MAX];
    memcpy(typed, last.text, folder);
    typed[folder] = '\0';
    if (!ResolvePath(typed, &path)) return nullptr;
  }
  memmove(last.text, last.text + folder, last.length - folder + 1);
  last.length -= folder;
  if (!PathAppend(&path, ".", 1) ||
      !PathAppend(&path, last.text, last.length) ||
      !PathAppend(&path, ".trz-", 5)) {
    return nullptr;
  }
  const size_t base = path.length;
  static uint32_t serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t mix = static_cast<uint32_t>(getpid()) * 2654435761u ^
                   static_cast<uint32_t>(time(nullptr)) ^ (++serial * 40503u);
    // Six hex digits by hand: the formatted-output code is not needed.
    char suffix[6];
    for (int i = 0; i < 6; ++i)
      suffix[i] = "0123456789abcdef"[(mix >> (20 - 4 * i)) & 15];
    PathCut(&path, base);
    if (!PathAppend(&path, suffix, sizeof suffix)) return nullptr;
    if (path.length + 1 > size) return nullptr;
    // O_EXCL with O_NOFOLLOW makes a new regular file or fails: no FIFO
    // can be met, so the descriptor needs neither O_NONBLOCK nor a check.
    int fd = open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  executable ? 0777 : 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 || !RememberTemp(path)) {
      if (fd >= 0) {
        close(fd);
        unlink(path.text);
      }
      return nullptr;
    }
    PlatformFile* file = StreamOpen(fd, true, 0);
    if (file == nullptr) {
      unlink(path.text);
      ForgetTemp(path);
      return nullptr;
    }
    memcpy(name, path.text, path.length + 1);
    return file;
  }
  return nullptr;
}

bool FileReplace(const char* from, const char* to) {
  PathText source, target;
  if (!ResolvePath(to, &target)) return false;
  if (OnPath(from, &source, [&target](const char* name) {
        return rename(name, target.text);
      }) != 0) {
    return false;
  }
  ForgetTemp(source);
  return true;
}

bool FileCopyMode(const char* source, const char* target) {
  PathText real;
  struct stat info;
  if (OnPath(source, &real, [&info](const char* name) {
        return stat(name, &info);
      }) != 0) {
    return false;
  }
  return OnPath(target, &real, [&info](const char* name) {
           return chmod(name, info.st_mode & 07777);
         }) == 0;
}

// A file that nobody may write counts as read-only, also for a user whom
// the system would let write it anyway.
bool FileWritable(const char* path) {
  PathText real;
  struct stat info;
  int there = OnPath(path, &real, [&info](const char* name) {
    return stat(name, &info);
  });
  if (there != 0 && errno == ENAMETOOLONG) return false;
  if (there == 0) {
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    if (access(real.text, W_OK) != 0) return false;
  }
  PathCut(&real, FolderLength(real.text, real.length));
  return access(real.length == 0 ? "." : real.text, W_OK | X_OK) == 0;
}

bool FileIsRegular(const char* path) {
  PathText real;
  return ResolvePath(path, &real) && IsRegularFile(real.text);
}

bool FileIdentity(const char* path, FileId* id) {
  PathText real;
  struct stat info;
  if (!ResolvePath(path, &real) || stat(real.text, &info) != 0) return false;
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
  const int stops[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal_number : stops) sigaction(signal_number, &action, nullptr);
}

int Interrupted() {
  return stop_code;
}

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
