// The DOS platform's file streams: buffered reads and writes on DOS
// handles, seeks, and DOS date and time stamps.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace {

// Each stream's buffer is a block of DOS memory of its own, so that DOS is
// called once per 60 KB (what one call moves, in whole sectors): DOSBox
// spends about the same time on every call whatever its size. When DOS has
// no block that large, a smaller one, then a near one.
const uint16_t kBufferSizes[] = {0xF000, 0x4000};
const uint16_t kNearBufferSizes[] = {4096, 512};
// Reads start on sector boundaries. After a seek far from the buffered
// bytes, a read takes one sector and each read after it twice as much, up
// to the buffer's size: a stream that seeks all over reads little, one
// that goes on from there soon reads whole buffers again. After a seek
// just outside them (an eighth of the buffer's size), a whole buffer is
// read, a quarter of it before the position, so that seeks to and fro
// around a place stay inside it.
const uint16_t kSector = 512;

// A DOS handle behind one buffer at segment:offset. Reading: buf[0..fill)
// holds the file from `base`, the next byte is buf[pos] (pos > fill after
// a seek, until the reads reach it), DOS stands at base + fill, and the
// next read asks for `step` bytes. Writing: buf[0..pos) waits to go out at
// `base`, where DOS stands.
struct Stream {
  uint16_t handle;
  bool writing;
  bool failed;
  bool far;  // the buffer is a DOS block, freed with the stream
  bool summing;  // writing: `sum` follows what goes to the file
  uint32_t sum;  // the CRC-32 of the bytes written out since FileSumWrites
  uint16_t segment;
  uint16_t offset;
  uint16_t capacity;
  uint16_t pos;
  uint16_t fill;
  uint16_t step;
  uint32_t base;
  uint8_t nearBuffer[1];  // the buffer when it is near: `capacity` bytes
};

// Moves the DOS position (`how`: 0 start, 2 end). Returns false on error.
bool HandleSeek(uint16_t handle, uint8_t how, uint32_t offset,
                uint32_t* result) {
  DosRegs r = {static_cast<uint16_t>(0x4200 | how), handle,
               static_cast<uint16_t>(offset >> 16),
               static_cast<uint16_t>(offset), 0, 0};
  if (!DosCall(r)) return false;
  *result = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return true;
}

void HandleClose(uint16_t handle) { DosCallAx(0x3E00, handle, 0, 0); }

Stream* S(PlatformFile* file) { return reinterpret_cast<Stream*>(file); }

// Writes the buffer out. Returns false when DOS took less.
bool WriteOut(Stream* s) {
  if (!s->writing || s->pos == 0) return !s->failed;
  int32_t put = DosHandleIo(0x40, s->handle, s->segment, s->offset, s->pos);
  if (put != s->pos) s->failed = true;
  if (s->summing && put > 0)
    s->sum = FarCrc32(s->segment, s->offset, static_cast<uint16_t>(put), s->sum);
  s->base += s->pos;
  s->pos = 0;
  return !s->failed;
}

// Reads pieces of the file behind the bytes in the buffer, or from its
// start once it is full, until it holds the byte at `pos`. Returns false
// at the file's end or on a read error.
bool Refill(Stream* s) {
  while (s->pos >= s->fill) {
    if (s->fill == s->capacity) {
      s->base += s->fill;
      s->pos = static_cast<uint16_t>(s->pos - s->fill);
      s->fill = 0;
    }
    uint16_t want = s->capacity - s->fill;
    if (want > s->step) want = s->step;
    int32_t got = DosHandleIo(0x3F, s->handle, s->segment,
                              static_cast<uint16_t>(s->offset + s->fill), want);
    if (got <= 0) return false;
    s->fill = static_cast<uint16_t>(s->fill + got);
    uint32_t next = 2u * s->step;
    s->step = static_cast<uint16_t>(next < s->capacity ? next : s->capacity);
  }
  return true;
}

// Moves to `position`. A read buffer that covers it is kept.
bool SeekTo(Stream* s, uint32_t position) {
  if (!s->writing && position >= s->base && position - s->base <= s->fill) {
    s->pos = static_cast<uint16_t>(position - s->base);
    return true;
  }
  if (!WriteOut(s)) return false;
  uint32_t start = position;
  uint16_t step = s->capacity;
  if (!s->writing) {
    uint16_t margin = s->capacity / 8;
    bool near = position + margin > s->base &&
                position < s->base + s->fill + margin;
    uint32_t before = near ? s->capacity / 4 : 0;
    start = (position > before ? position - before : 0) & ~(kSector - 1u);
    if (!near) step = kSector;  // no buffer is smaller
  }
  uint32_t at;
  if (!HandleSeek(s->handle, 0, start, &at)) return false;
  s->base = at;
  s->pos = static_cast<uint16_t>(position - at);
  s->fill = 0;
  s->step = step;
  return true;
}

// Opens `path` with the access `mode` (0 read, 1 write, 2 both). Returns
// the handle, or 0xFFFF.
uint16_t OpenHandle(const char* path, uint8_t mode) {
  int32_t handle = DosCallAx(static_cast<uint16_t>(0x3D00 | mode), 0, 0, Near(path));
  return handle < 0 ? 0xFFFF : static_cast<uint16_t>(handle);
}

// Returns a stream with a near buffer of `capacity` bytes, or null.
Stream* NearStream(uint16_t capacity) {
  Stream* s = static_cast<Stream*>(MemAlloc(sizeof(Stream) + capacity));
  if (s) {
    s->far = false;
    s->segment = DosOwnSegment();
    s->offset = Near(s->nearBuffer);
    s->capacity = capacity;
  }
  return s;
}

}  // namespace

PlatformFile* DosWrapHandle(uint16_t handle, bool writing) {
  Stream* s = static_cast<Stream*>(MemAlloc(sizeof(Stream)));
  uint16_t segment = 0;
  for (uint16_t size : kBufferSizes) {
    if (s && segment == 0 && (segment = DosAllocate(size / 16)) != 0) {
      s->far = true;
      s->segment = segment;
      s->offset = 0;
      s->capacity = size;
    }
  }
  if (segment == 0) {
    MemFree(s);
    s = nullptr;
    for (uint16_t size : kNearBufferSizes)
      if (!s) s = NearStream(size);
  }
  if (!s) {
    HandleClose(handle);
    return nullptr;
  }
  s->handle = handle;
  s->writing = writing;
  s->failed = false;
  s->summing = false;
  s->sum = 0;
  s->pos = s->fill = 0;
  s->step = s->capacity;
  s->base = 0;
  return reinterpret_cast<PlatformFile*>(s);
}

PlatformFile* FileOpenRead(const char* path) {
  uint16_t handle = OpenHandle(path, 0);
  return handle == 0xFFFF ? nullptr : DosWrapHandle(handle, false);
}

// DOS has no execute permission: `executable` changes nothing.
PlatformFile* FileCreate(const char* path, bool) {
  int32_t handle = DosCallAx(0x3C00, 0, 0, Near(path));
  return handle < 0 ? nullptr : DosWrapHandle(static_cast<uint16_t>(handle), true);
}

uint32_t FileRead(PlatformFile* file, void* buffer, uint32_t count) {
  Stream* s = S(file);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count && (s->pos < s->fill || Refill(s))) {
    uint32_t chunk = s->fill - s->pos;
    if (chunk > count - done) chunk = count - done;
    FarMove(DosOwnSegment(), Near(out + done), s->segment,
            static_cast<uint16_t>(s->offset + s->pos), static_cast<uint16_t>(chunk));
    s->pos = static_cast<uint16_t>(s->pos + chunk);
    done += chunk;
  }
  return done;
}

int FileReadChar(PlatformFile* file) {
  Stream* s = S(file);
  if (s->pos >= s->fill && !Refill(s)) return -1;
  return FarPeek(s->segment, static_cast<uint16_t>(s->offset + s->pos++));
}

uint32_t FileWrite(PlatformFile* file, const void* data, uint32_t count) {
  Stream* s = S(file);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < count;) {
    if (s->pos == s->capacity && !WriteOut(s)) return done;
    uint32_t chunk = s->capacity - s->pos;
    if (chunk > count - done) chunk = count - done;
    FarMove(s->segment, static_cast<uint16_t>(s->offset + s->pos),
            DosOwnSegment(), Near(in + done), static_cast<uint16_t>(chunk));
    s->pos = static_cast<uint16_t>(s->pos + chunk);
    done += chunk;
  }
  return s->failed ? 0 : count;
}

// Moves the bytes from the reading stream's buffer straight into the
// writing stream's. Where the read buffer is used up and the write buffer
// empty, a copy that fills it has DOS read straight into it.
uint32_t FileCopyBytes(PlatformFile* from, PlatformFile* to, uint32_t count) {
  Stream* in = S(from);
  Stream* out = S(to);
  uint32_t copied = 0;
  while (copied < count) {
    if (out->pos == out->capacity && !WriteOut(out)) break;
    if (in->pos == in->fill && out->pos == 0 && count - copied >= out->capacity) {
      in->base += in->fill;
      in->pos = in->fill = 0;
      int32_t got = DosHandleIo(0x3F, in->handle, out->segment, out->offset,
                                out->capacity);
      if (got <= 0) break;
      in->base += static_cast<uint32_t>(got);
      out->pos = static_cast<uint16_t>(got);
      copied += static_cast<uint32_t>(got);
      continue;
    }
    if (in->pos >= in->fill && !Refill(in)) break;
    uint32_t chunk = in->fill - in->pos;
    uint32_t room = out->capacity - out->pos;
    if (chunk > room) chunk = room;
    if (chunk > count - copied) chunk = count - copied;
    FarMove(out->segment, static_cast<uint16_t>(out->offset + out->pos),
            in->segment, static_cast<uint16_t>(in->offset + in->pos),
            static_cast<uint16_t>(chunk));
    in->pos = static_cast<uint16_t>(in->pos + chunk);
    out->pos = static_cast<uint16_t>(out->pos + chunk);
    copied += chunk;
  }
  return out->failed ? 0 : copied;
}

void FileSumWrites(PlatformFile* file) {
  Stream* s = S(file);
  s->summing = s->writing;
  s->sum = 0;
}

bool FileWrittenCrc(PlatformFile* file, uint32_t* crc) {
  Stream* s = S(file);
  if (!s->summing || !WriteOut(s)) return false;
  *crc = s->sum;
  return true;
}

bool FileSeek(PlatformFile* file, uint32_t position) {
  return SeekTo(S(file), position);
}

bool FileSeekEnd(PlatformFile* file, uint32_t back) {
  Stream* s = S(file);
  uint32_t here, end;
  if (!FileTell(file, &here) || !WriteOut(s) ||
      !HandleSeek(s->handle, 2, 0, &end))
    return false;
  s->base = end;
  s->pos = s->fill = 0;
  if (end < back) {
    SeekTo(s, here);
    return false;
  }
  return SeekTo(s, end - back);
}

bool FileTell(PlatformFile* file, uint32_t* position) {
  Stream* s = S(file);
  *position = s->base + s->pos;
  return true;
}

bool FileFlush(PlatformFile* file) { return WriteOut(S(file)); }

bool FileClose(PlatformFile* file) {
  if (!file) return true;
  Stream* s = S(file);
  bool ok = WriteOut(s);
  HandleClose(s->handle);
  if (s->far) DosFree(s->segment);
  MemFree(s);
  return ok;
}

// raw[0] holds the DOS time word in bits 0-15 and the date word above.
bool FileModifyTime(PlatformFile* file, FileStamp* stamp) {
  DosRegs r = {0x5700, S(file)->handle, 0, 0, 0, 0};
  if (!DosCall(r)) return false;
  stamp->raw[0] = (static_cast<uint32_t>(r.dx) << 16) | r.cx;
  stamp->raw[1] = stamp->raw[2] = 0;
  return true;
}

// DOS keeps one time: the modification time, set through an open handle.
bool FileSetTimes(const char* path, const FileStamp&, const FileStamp& modify) {
  uint16_t handle = OpenHandle(path, 2);
  if (handle == 0xFFFF) return false;
  bool ok = DosCallAx(0x5701, handle, static_cast<uint16_t>(modify.raw[0]),
                      static_cast<uint16_t>(modify.raw[0] >> 16)) >= 0;
  HandleClose(handle);
  return ok;
}

// The seconds count as local time: DOS keeps no time zone. Times before
// 1980 become 1980-01-01 00:00:00, the first DOS can hold.
FileStamp StampFromUnixTime(int32_t seconds) {
  FileStamp stamp = {{0x00210000u, 0, 0}};  // 1980-01-01 00:00:00
  const int32_t k1980 = 315532800;
  if (seconds < k1980) return stamp;
  uint32_t days = static_cast<uint32_t>(seconds) / 86400;
  uint32_t rest = static_cast<uint32_t>(seconds) % 86400;
  // Civil date from days since 1970, counted from 0000-03-01 in eras of
  // 400 years, all in 32-bit unsigned arithmetic.
  uint32_t z = days + 719468;
  uint32_t era = z / 146097;
  uint32_t doe = z - era * 146097;
  uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  uint32_t mp = (5 * doy + 2) / 153;
  uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  uint32_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  uint32_t date = ((year - 1980) << 9) | (month << 5) | day;
  uint32_t time = ((rest / 3600) << 11) | ((rest / 60 % 60) << 5) |
                  (rest % 60 / 2);
  stamp.raw[0] = (date << 16) | time;
  return stamp;
}
