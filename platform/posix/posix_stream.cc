// The POSIX platform layer's file streams over a descriptor: opening,
// reading with pread, seeking and closing (the write side is in
// posix_stream_write.cc). A read stream keeps two windows of the file (a
// seek into either is free), reads a small piece after a far seek, growing
// while reads stay sequential, and caches such pieces when frequent; a small
// file is read whole at its first read.
#define _FILE_OFFSET_BITS 64  // 64-bit off_t for pread on 32-bit hosts

#include "platform/posix/posix_stream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_stream_state.h"

namespace posix_stream {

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
static FarCache* Cache(PlatformFile* file) {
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

}  // namespace posix_stream

using namespace posix_stream;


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
