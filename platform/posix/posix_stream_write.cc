// The POSIX file streams' write side: a buffer made small at the first
// buffered write and made its largest when that does not hold what it must,
// writes with pwrite, and the CRC-32 of what went to the file.
#define _FILE_OFFSET_BITS 64  // 64-bit off_t for pwrite on 32-bit hosts

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/crc32.h"
#include "platform/posix/posix_stream_state.h"

namespace posix_stream {

// Writes `count` bytes at the buffer's file offset and moves that offset on.
// Returns the number written; fewer marks the stream as failed.
static uint32_t WriteAt(PlatformFile* file, const uint8_t* data, uint32_t count) {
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

}  // namespace posix_stream

using namespace posix_stream;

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

void FileSumWrites(PlatformFile* file) {
  file->summing = file->writing;
  file->sum = 0;
}

bool FileWrittenCrc(PlatformFile* file, uint32_t* crc) {
  if (!file->summing || !FileFlush(file)) return false;
  *crc = file->sum;
  return true;
}

bool FileFlush(PlatformFile* file) {
  if (!file->writing) return true;
  if (!file->failed && file->window[0].fill > 0) Drain(file);
  return !file->failed;
}
