// The POSIX file streams' own state and the helpers their read and write
// sides share; only posix_stream.cc and posix_stream_write.cc include it.
#pragma once

#include <stdint.h>
#include <string.h>

#include "platform/platform.h"

namespace posix_stream {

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

}  // namespace posix_stream

struct PlatformFile {
  int fd;
  bool writing;
  bool failed;        // writing: a write failed, and later ones are refused
  bool summing;       // writing: `sum` follows what goes to the file
  uint32_t sum;       // writing: the CRC-32 of the bytes written since then
  uint32_t capacity;  // bytes of each window; writing: of the buffer made
  uint64_t position;  // reading: the file offset of the next byte
  uint64_t size;      // reading: the file's size when it was opened
  posix_stream::Window window[2];   // reading: [0] is the one used last; writing: [0]
  uint32_t farReads;  // reading: pieces read after far seeks
  posix_stream::FarCache* cache;    // reading: made after kCacheAfter far reads, or null
};

namespace posix_stream {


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

inline bool Holds(const Window& w, uint64_t position) {
  return position - w.start < w.fill;  // wraps when position < start
}

// Reads up to `count` bytes at `offset`, retrying short reads that end
// before `end`, where the file ended when it was opened. Returns the number
// read: fewer at the end of the file or on an error.
uint32_t ReadAt(int fd, uint8_t* into, uint32_t count, uint64_t offset, uint64_t end);

// Returns the window of `file` that holds its position, made the one used
// last, or null.
Window* Find(PlatformFile* file);

// Reads the bytes at the position of `file` into a window (see
// posix_stream.cc). Returns that window, made the one used last, or null at
// the end of the file or on a read error or a lack of memory.
Window* Refill(PlatformFile* file);

// Writes out what the write buffer holds. Returns the number of its bytes
// written; the buffer is empty afterwards, also on failure.
uint32_t Drain(PlatformFile* file);

// Makes the write buffer of `file` hold at least `need` bytes, or
// kWriteBufferSize when that is less. Returns false when memory is short;
// the buffer is then as it was.
bool Grow(PlatformFile* file, uint32_t need);

}  // namespace posix_stream
