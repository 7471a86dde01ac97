// The POSIX platform layer's console and standard output: whole writes that
// a closed pipe cannot end the program with, console text made harmless to
// the terminal and written a line at a time.
#include "platform/platform.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of `text` to `fd`, giving up on any error but an interruption.
// Returns true when a pipe's reader had gone.
bool WriteLoop(int fd, const char* text, uint32_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 && errno == EPIPE;
    text += written;
    length -= static_cast<uint32_t>(written);
  }
  return false;
}

// Tells whether a write to `fd` can raise SIGPIPE: only one to a pipe or a
// socket can. Standard output and standard error are asked about once: the
// programs never put another file in their place.
bool MayRaiseSigpipe(int fd) {
  static signed char known[3];  // 0: not asked yet, 1: it can, -1: it cannot
  if (fd < 0 || fd > 2) return true;
  if (known[fd] == 0) {
    struct stat info;
    bool quiet = fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) &&
                 !S_ISSOCK(info.st_mode);
    known[fd] = quiet ? -1 : 1;
  }
  return known[fd] > 0;
}

// Writes all of `text` to `fd`, giving up on any error but an interruption.
// Where a write can raise SIGPIPE it is held back meanwhile, so a closed
// pipe ends the output, not the program.
void WriteAll(int fd, const char* text, uint32_t length) {
  if (!MayRaiseSigpipe(fd)) {
    WriteLoop(fd, text, length);
    return;
  }
  sigset_t pipe_only, saved, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
  bool broken_pipe = WriteLoop(fd, text, length);
  // Take back our own SIGPIPE so that unblocking does not deliver it.
  if (broken_pipe && !already_pending) {
    sigemptyset(&pending);
    sigpending(&pending);
    int signal_number;
    if (sigismember(&pending, SIGPIPE) == 1) sigwait(&pipe_only, &signal_number);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Console text waits here until it ends with a line end, standard output is
// written or flushed, or the program ends, so that a line takes one write.
char console_held[1024];
uint32_t console_fill = 0;

void FlushConsole() {
  if (console_fill == 0) return;
  WriteAll(2, console_held, console_fill);
  console_fill = 0;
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

// Adds `text` to the console's held text with every byte that could drive
// a terminal replaced by "?": the C0 controls but CR, LF and TAB, DEL, and
// the C1 controls, as single bytes or in UTF-8. Other bytes, in UTF-8 or
// not, stay as they are. Each byte shown stands for one byte of `text`.
void HoldPrintable(const char* text, uint32_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  char* out = console_held;
  uint32_t& fill = console_fill;
  for (uint32_t i = 0; i < length;) {
    // Room for the longest sequence, so that none is split between writes.
    if (fill + 4 > sizeof console_held) FlushConsole();
    unsigned char c = bytes[i];
    if (c < 0x80) {
      bool control = (c < 0x20 && c != '\r' && c != '\n' && c != '\t') ||
                     c == 0x7F;
      out[fill++] = control ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t size = Utf8Sequence(bytes, length, i);
    if (size > 0) {
      memcpy(out + fill, text + i, size);
      fill += static_cast<uint32_t>(size);
      i += static_cast<uint32_t>(size);
    } else {
      // A lone byte of another code page: only the C1 range is unsafe.
      out[fill++] =
          (c < 0xA0 || (c == 0xC2 && i + 1 < length && bytes[i + 1] < 0xA0))
              ? '?'
              : static_cast<char>(c);
      ++i;
    }
  }
}

}  // namespace

void ConsoleWrite(const char* text, uint32_t length) {
  static bool flush_at_exit = false;
  if (!flush_at_exit) flush_at_exit = atexit(FlushConsole) == 0;
  // The console is standard error, so that it follows a redirection. Text
  // that ends a line, or that cannot wait for the program's end, goes out.
  HoldPrintable(text, length);
  char last = console_fill > 0 ? console_held[console_fill - 1] : '\n';
  if (!flush_at_exit || last == '\n' || last == '\r') FlushConsole();
}

void StdoutWrite(const char* text, uint32_t length) {
  FlushConsole();  // what the console showed first comes first
  WriteAll(1, text, length);
}

// StdoutWrite keeps no buffer; the console's held text goes out.
void StdoutFlush() { FlushConsole(); }
