// The host calls on POSIX systems.
#include "tools/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool HostStat(const std::string& path, HostFileInfo* info) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  info->regular = S_ISREG(st.st_mode);
  info->folder = S_ISDIR(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->accessTime = st.st_atime;
  info->modifyTime = st.st_mtime;
  info->device = st.st_dev;
  info->inode = st.st_ino;
  return true;
}

int HostReadFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* data) {
  // Not blocking: a pipe or device is refused, not waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  struct stat st;
  int result = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ? 1
               : static_cast<uint64_t>(st.st_size) > limit ? 2 : 0;
  if (result == 0) {
    data->resize(static_cast<size_t>(st.st_size));
    // The size read must be the size stated: a file that changes while it
    // is read is refused.
    size_t at = 0;
    for (;;) {
      uint8_t extra;
      bool end = at == data->size();
      ssize_t n = end ? read(fd, &extra, 1) : read(fd, data->data() + at, data->size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (end && n != 0) || (!end && n == 0)) result = 1;
      if (n <= 0 || end) break;
      at += static_cast<size_t>(n);
    }
  }
  close(fd);
  return result;
}

bool HostIsTerminal(int fd) { return isatty(fd) == 1; }

unsigned long HostProcessId() { return static_cast<unsigned long>(getpid()); }

void HostReturnLargeBlocks() {
#if defined(__GLIBC__)
  // A fixed threshold: the C library would otherwise raise it after each
  // large block freed and keep later ones in its heaps. Each thread's heap
  // would keep what its tasks freed (the chunks' paths, the sort's
  // scratch) for itself alone: with these a 2 MiB input peaks 0.7 MB
  // lower, at no measurable cost.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 10);
  mallopt(M_TOP_PAD, 0);
#endif
}

void HostWithoutProcessSignals(const std::function<void()>& start) {
  sigset_t all, saved;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  struct Restore {
    const sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&saved};
  start();
}
