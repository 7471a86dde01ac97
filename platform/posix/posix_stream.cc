// The POSIX platform layer's file streams: buffered reads and writes over a
// descriptor with pread and pwrite. A read stream keeps two windows of the
// file (a seek into either is free), reads a small piece after a far seek,
// growing while reads stay sequential, and caches such pieces when frequent;
// a small file is read whole at its first read. A write stream's buffer is
// made small at its first buffered write and made its largest when that
// does not hold what it must.
#define _FILE_OFFSET_BITS 64  // 64-bit off_t for pread on 32-bit hosts

#include "platform/posix/posix_stream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"

namespace {

constexpr uint32_t kPage = 4096;              // small files' windows: whole ones
constexpr uint32_t kFarRead = 2048;           // what a far seek reads first
constexpr uint32_t kWindowSize = 256 * 1024;  // a window's largest read
constexpr uint32_t kDirectRead = 64 * 1024;   // a miss this large skips them
constexpr uint32_t kWholeRead = 64 * 1024;    // files up to this read whole
constexpr uint32_t kWriteBufferSize = 256 * 1024;  // a write buffer's largest
constexpr uint32_t kWriteFirst = 16 * 1024;        // and its first size
constexpr uint32_t kStraightWrite = 16 * 1024;     // a first write unbuffered
constexpr uint32_t kCachePages = 1024;        // 2 MiB of far reads kept
constexpr uint32_t kCacheAfter = 64;          // far reads before the cache

// Bytes of the file held in memory. Reading: [start, start + fill) of the
// file in `room` bytes, and `next` is the size of its next sequential read.
// Writing: `fill` bytes that go to `start` (the stream's `capacity` is the
// buffer's size).
struct Window {
  uint8_t* bytes;
  uint64_t start;
  uint32_t fill;
  uint32_t next;
  uint32_t room;
};

// Whole pieces of kFarRead bytes a stream read after far seeks (a short one
// may be a read error), each in the slot its number modulo kCachePages picks.
struct FarCache {
  uint8_t bytes[kCachePages][kFarRead];
  uint64_t start[kCachePages];  // the piece's offset, or 1 for an empty slot
};

}  // namespace

struct PlatformFile {
  int fd;
  bool writing;
  bool failed;        // writing: a write failed, and later ones are refused
  bool summing;       // writing: `sum` follows what goes to the file
  uint32_t sum;       // writing: the CRC-32 of the bytes written since then
  uint32_t capacity;  // bytes of each window; writing: of the buffer made
  uint64_t position;  // reading: the file offset of the next byte
  uint64_t size;      // reading: the file's size when it was opened
  Window window[2];   // reading: [0] is the one used last; writing: [0]
  uint32_t farReads;  // reading: pieces read after far seeks
  FarCache* cache;    // reading: made after kCacheAfter far reads, or null
};

namespace {

// Copies `count` bytes between buffers that do not overlap; the few bytes
// of a small block move without a call.
inline void Move(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count >= 8 && count <= 16) {
    memcpy(to, from, 8);
    memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4 && count < 8) {
    memcpy(to, from, 4);
    memcpy(to + count - 4, from + count - 4, 4);
  } else {
    memcpy(to, from, count);
  }
}

bool Holds(const Window& w, uint64_t position) {
  return position - w.start < w.fill;  // wraps when position < start
}

// Reads up to `count` bytes at `offset`, retrying short reads that end
// before `end`, where the file ended when it was opened. Returns the number
// read: fewer at the end of the file or on an error.
uint32_t ReadAt(int fd, uint8_t* into, uint32_t count, uint64_t offset,
                uint64_t end) {
  uint32_t done = 0;
  while (done < count && (done == 0 || offset + done < end)) {
    ssize_t got = pread(fd, into + done, count - done,
                        static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

// Returns the window of `file` that holds its position, made the one used
// last, or null.
Window* Find(PlatformFile* file) {
  Window* w = file->window;
  if (Holds(w[0], file->position)) return &w[0];
  if (!Holds(w[1], file->position)) return nullptr;
  Window used = w[1];
  w[1] = w[0];
  w[0] = used;
  return &w[0];
}

// Returns the cache of a file larger than a window, made at its
// kCacheAfter-th far read; null before then or when memory is short.
FarCache* Cache(PlatformFile* file) {
  if (file->cache == nullptr && ++file->farReads == kCacheAfter &&
      file->capacity == kWindowSize) {
    file->cache = static_cast<FarCache*>(malloc(sizeof(FarCache)));
    if (file->cache != nullptr)
      for (uint64_t& start : file->cache->start) start = 1;
  }
  return file->cache;
}

// Reads the bytes at the position of `file` into a window: the window that
// ends there reads on, with twice its last read up to its size; otherwise
// the one used longer ago takes the piece that holds the position, from the
// cache when it holds it. Returns that window, made the one used last, or
// null at the end of the file or on a read error or a lack of memory.
Window* Refill(PlatformFile* file) {
  Window* w = file->window;
  uint64_t at = file->position;
  int chosen = 1;
  bool sequential = false;
  for (int i = 0; i < 2 && !sequential; ++i) {
    if (w[i].bytes != nullptr && w[i].start + w[i].fill == at) {
      chosen = i;
      sequential = true;
    }
  }
  Window& target = w[chosen];
  uint32_t size;
  if (sequential) {
    size = target.next < file->capacity / 2 ? target.next * 2 : file->capacity;
  } else if (file->size <= kWholeRead && file->size < file->capacity) {
    at = 0;  // one read, and every later one is free
    size = file->capacity;
  } else {
    at &= ~static_cast<uint64_t>(kFarRead - 1);
    size = kFarRead;  // no window is smaller
  }
  // A far read's piece takes no memory for a whole window, which another
  // window may then reuse; a window that reads on sequentially takes all of
  // its memory at once.
  if (target.room < size) {
    uint32_t room = sequential ? file->capacity : size;
    free(target.bytes);
    target.fill = 0;
    target.bytes = static_cast<uint8_t*>(malloc(room));
    target.room = target.bytes != nullptr ? room : 0;
    if (target.bytes == nullptr) return nullptr;
  }
  target.start = at;
  target.next = size;
  FarCache* cache = sequential ? nullptr : Cache(file);
  uint32_t slot = static_cast<uint32_t>(at / kFarRead % kCachePages);
  if (cache != nullptr && cache->start[slot] == at) {
    memcpy(target.bytes, cache->bytes[slot], kFarRead);
    target.fill = kFarRead;
  } else {
    target.fill = ReadAt(file->fd, target.bytes, size, at, file->size);
    if (cache != nullptr && target.fill == kFarRead) {
      cache->start[slot] = at;
      memcpy(cache->bytes[slot], target.bytes, kFarRead);
    }
  }
  if (chosen == 1) {
    Window used = w[1];
    w[1] = w[0];
    w[0] = used;
  }
  return Holds(w[0], file->position) ? &w[0] : nullptr;
}

// Writes `count` bytes at the buffer's file offset and moves that offset on.
// Returns the number written; fewer marks the stream as failed.
uint32_t WriteAt(PlatformFile* file, const uint8_t* data, uint32_t count) {
  Window& out = file->window[0];
  uint32_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(file->fd, data + done, count - done,
                         static_cast<off_t>(out.start));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      file->failed = true;
      break;
    }
    if (file->summing)
      file->sum = Crc32Buffer(data + done, static_cast<uint32_t>(put), file->sum);
    done += static_cast<uint32_t>(put);
    out.start += static_cast<uint64_t>(put);
  }
  return done;
}

// Writes out what the buffer holds. Returns the number of its bytes written;
// the buffer is empty afterwards, also on failure.
uint32_t Drain(PlatformFile* file) {
  Window& out = file->window[0];
  uint32_t wrote = WriteAt(file, out.bytes, out.fill);
  out.fill = 0;
  return wrote;
}

// Makes the write buffer of `file` hold at least `need` bytes, or
// kWriteBufferSize when that is less: kWriteFirst bytes, then the largest
// (growing step by step would touch the memory of every step). Returns
// false when memory is short; the buffer is then as it was.
bool Grow(PlatformFile* file, uint32_t need) {
  if (need > kWriteBufferSize) need = kWriteBufferSize;
  uint32_t size = file->capacity;
  if (size >= need) return true;
  size = need <= kWriteFirst ? kWriteFirst : kWriteBufferSize;
  void* bytes = realloc(file->window[0].bytes, size);
  if (bytes == nullptr) return false;
  file->window[0].bytes = static_cast<uint8_t*>(bytes);
  file->capacity = size;
  return true;
}

}  // namespace

PlatformFile* StreamOpen(int fd, bool writing, uint64_t size) {
  // malloc, not calloc: the C library hands a closed stream's block back
  // to malloc first, where calloc would cut one from a freed window's
  // memory, which the next window then cannot reuse.
  PlatformFile* file = static_cast<PlatformFile*>(malloc(sizeof(PlatformFile)));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  memset(file, 0, sizeof *file);
  file->fd = fd;
  file->writing = writing;
  file->size = size;
  // A small file gets windows of its own size in whole pages.
  uint64_t pages = size / kPage + 1;
  file->capacity = pages < kWindowSize / kPage
                       ? static_cast<uint32_t>(pages) * kPage
                       : kWindowSize;
  if (writing) file->capacity = 0;
  file->window[0].next = file->window[1].next = kPage / 2;
  return file;
}

int StreamDescriptor(const PlatformFile* file) { return file->fd; }

uint32_t FileRead(PlatformFile* file, void* buffer, uint32_t count) {
  if (file->writing) return 0;
  uint8_t* into = static_cast<uint8_t*>(buffer);
  const Window& last = file->window[0];
  uint64_t offset = file->position - last.start;
  if (offset < last.fill && count <= last.fill - offset) {
    Move(into, last.bytes + offset, count);
    file->position += count;
    return count;
  }
  uint32_t done = 0;
  while (done < count) {
    uint32_t rest = count - done;
    Window* w = Find(file);
    if (w == nullptr && rest >= kDirectRead) {
      uint32_t got = ReadAt(file->fd, into + done, rest, file->position, file->size);
      file->position += got;
      done += got;
      if (got < rest) break;
      continue;
    }
    if (w == nullptr && (w = Refill(file)) == nullptr) break;
    uint64_t held = w->start + w->fill - file->position;
    uint32_t n = held < rest ? static_cast<uint32_t>(held) : rest;
    memcpy(into + done, w->bytes + (file->position - w->start), n);
    file->position += n;
    done += n;
  }
  return done;
}

int FileReadChar(PlatformFile* file) {
  const Window& w = file->window[0];
  if (Holds(w, file->position)) return w.bytes[file->position++ - w.start];
  uint8_t c;
  return FileRead(file, &c, 1) == 1 ? c : -1;
}

uint32_t FileWrite(PlatformFile* file, const void* data, uint32_t count) {
  if (!file->writing || file->failed) return 0;
  Window& out = file->window[0];
  if (count < file->capacity - out.fill) {
    Move(out.bytes + out.fill, static_cast<const uint8_t*>(data), count);
    out.fill += count;
    return count;
  }
  // A write on an empty buffer goes straight to the file when the largest
  // buffer could not hold it, or when it is a large first write (a small
  // file written at once); otherwise the buffer grows to hold it where it
  // can. Later writes keep to whole buffers, which start and end on pages.
  bool first = out.start == 0 && out.fill == 0 && count >= kStraightWrite;
  if (!first) Grow(file, out.fill + count + 1);
  const uint8_t* from = static_cast<const uint8_t*>(data);
  uint32_t written = 0;   // bytes of this call in the file
  uint32_t buffered = 0;  // bytes of this call in the buffer
  for (uint32_t left = count; left > 0;) {
    if (out.fill == 0 &&
        (first || left >= kWriteBufferSize || file->capacity == 0)) {
      return written + WriteAt(file, from, left);
    }
    uint32_t room = file->capacity - out.fill;
    uint32_t n = left < room ? left : room;
    memcpy(out.bytes + out.fill, from, n);
    out.fill += n;
    buffered += n;
    from += n;
    left -= n;
    if (out.fill < file->capacity) break;
    uint32_t others = out.fill - buffered;
    uint32_t wrote = Drain(file);
    if (file->failed) return written + (wrote > others ? wrote - others : 0);
    written += buffered;
    buffered = 0;
  }
  return written + buffered;
}

uint32_t FileCopyBytes(PlatformFile* from, PlatformFile* to, uint32_t count) {
  if (from->writing || !to->writing || to->failed) return 0;
  Window& out = to->window[0];
  const Window& in = from->window[0];
  uint64_t offset = from->position - in.start;
  if (offset < in.fill && count <= in.fill - offset &&
      count < to->capacity - out.fill) {
    Move(out.bytes + out.fill, in.bytes + offset, count);
    out.fill += count;
    from->position += count;
    return count;
  }
  uint32_t copied = 0;
  while (copied < count) {
    uint32_t rest = count - copied;
    Window* w = Find(from);
    // A large piece goes straight from the file into the write buffer, at
    // its largest for that.
    if (w == nullptr && rest >= kDirectRead && Grow(to, kWriteBufferSize)) {
      if (to->capacity - out.fill < kDirectRead) Drain(to);
      if (to->failed) break;
      uint32_t room = to->capacity - out.fill;
      uint32_t want = rest < room ? rest : room;
      uint32_t got = ReadAt(from->fd, out.bytes + out.fill, want, from->position,
                            from->size);
      out.fill += got;
      from->position += got;
      copied += got;
      if (got < want) break;
      continue;
    }
    if (w == nullptr && (w = Refill(from)) == nullptr) break;
    uint64_t held = w->start + w->fill - from->position;
    uint32_t n = held < rest ? static_cast<uint32_t>(held) : rest;
    uint32_t put = FileWrite(to, w->bytes + (from->position - w->start), n);
    from->position += put;
    copied += put;
    if (put < n) break;
  }
  return copied;
}

void FileSumWrites(PlatformFile* file) {
  file->summing = file->writing;
  file->sum = 0;
}

bool FileWrittenCrc(PlatformFile* file, uint32_t* crc) {
  if (!file->summing || !FileFlush(file)) return false;
  *crc = file->sum;
  return true;
}

bool FileSeek(PlatformFile* file, uint32_t position) {
  if (!file->writing) {
    file->position = position;
    return true;
  }
  if (!FileFlush(file)) return false;
  file->window[0].start = position;
  return true;
}

// On failure the position is left where it was.
bool FileSeekEnd(PlatformFile* file, uint32_t back) {
  if (file->writing && !FileFlush(file)) return false;
  struct stat info;
  if (fstat(file->fd, &info) != 0 || info.st_size < static_cast<off_t>(back)) {
    return false;
  }
  uint64_t target = static_cast<uint64_t>(info.st_size) - back;
  if (file->writing) {
    file->window[0].start = target;
  } else {
    file->position = target;
  }
  return true;
}

bool FileTell(PlatformFile* file, uint32_t* position) {
  const Window& w = file->window[0];
  uint64_t here = file->writing ? w.start + w.fill : file->position;
  if (here > UINT32_MAX) return false;
  *position = static_cast<uint32_t>(here);
  return true;
}

bool FileFlush(PlatformFile* file) {
  if (!file->writing) return true;
  if (!file->failed && file->window[0].fill > 0) Drain(file);
  return !file->failed;
}

bool FileClose(PlatformFile* file) {
  if (file == nullptr) return true;
  bool ok = FileFlush(file);
  if (close(file->fd) != 0) ok = false;
  free(file->window[0].bytes);
  free(file->window[1].bytes);
  free(file->cache);
  free(file);
  return ok;
}
