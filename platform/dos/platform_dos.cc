// The DOS platform's file streams: buffered reads and writes on DOS
// handles, seeks, and DOS date and time stamps.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace {

const uint16_t kBufferSize = 4096;
const uint16_t kSmallBufferSize = 512;

// A DOS handle behind one buffer. Reading: buf[0..fill) holds the file from
// `base`, the next byte is buf[pos], and DOS stands at base + fill. Writing:
// buf[0..pos) waits to go out at `base`, where DOS stands.
struct Stream {
  uint16_t handle;
  bool writing;
  bool failed;
  uint16_t pos;
  uint16_t fill;
  uint16_t capacity;
  uint32_t base;
  uint8_t buf[1];
};

// Reads or writes through DOS. Returns the count moved, 0 on error.
uint16_t HandleIo(uint16_t function, uint16_t handle, void* data,
                  uint16_t count) {
  int32_t moved = DosCallAx(function, handle, count, Near(data));
  return moved < 0 ? 0 : static_cast<uint16_t>(moved);
}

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
  if (HandleIo(0x4000, s->handle, s->buf, s->pos) != s->pos) s->failed = true;
  s->base += s->pos;
  s->pos = 0;
  return !s->failed;
}

// Moves to `position`, keeping the read buffer when it covers it.
bool SeekTo(Stream* s, uint32_t position) {
  if (!s->writing && position >= s->base && position <= s->base + s->fill) {
    s->pos = static_cast<uint16_t>(position - s->base);
    return true;
  }
  if (!WriteOut(s)) return false;
  uint32_t at;
  if (!HandleSeek(s->handle, 0, position, &at)) return false;
  s->base = at;
  s->pos = s->fill = 0;
  return true;
}

// Opens `path` with the access `mode` (0 read, 1 write, 2 both). Returns
// the handle, or 0xFFFF.
uint16_t OpenHandle(const char* path, uint8_t mode) {
  int32_t handle = DosCallAx(static_cast<uint16_t>(0x3D00 | mode), 0, 0, Near(path));
  return handle < 0 ? 0xFFFF : static_cast<uint16_t>(handle);
}

}  // namespace

PlatformFile* DosWrapHandle(uint16_t handle, bool writing) {
  uint16_t capacity = kBufferSize;
  Stream* s = static_cast<Stream*>(MemAlloc(sizeof(Stream) + capacity));
  if (!s) {
    capacity = kSmallBufferSize;
    s = static_cast<Stream*>(MemAlloc(sizeof(Stream) + capacity));
  }
  if (!s) {
    HandleClose(handle);
    return nullptr;
  }
  s->handle = handle;
  s->writing = writing;
  s->failed = false;
  s->pos = s->fill = 0;
  s->capacity = capacity;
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
  while (done < count) {
    if (s->pos == s->fill) {
      s->base += s->fill;
      s->pos = s->fill = 0;
      // A request as large as the buffer skips it.
      if (count - done >= s->capacity) {
        uint16_t got = HandleIo(0x3F00, s->handle, out + done, s->capacity);
        s->base += got;
        done += got;
        if (got < s->capacity) break;
        continue;
      }
      s->fill = HandleIo(0x3F00, s->handle, s->buf, s->capacity);
      if (s->fill == 0) break;
    }
    uint32_t chunk = s->fill - s->pos;
    if (chunk > count - done) chunk = count - done;
    __builtin_memcpy(out + done, s->buf + s->pos, chunk);
    s->pos = static_cast<uint16_t>(s->pos + chunk);
    done += chunk;
  }
  return done;
}

int FileReadChar(PlatformFile* file) {
  Stream* s = S(file);
  if (s->pos < s->fill) return s->buf[s->pos++];
  uint8_t c;
  return FileRead(file, &c, 1) == 1 ? c : -1;
}

uint32_t FileWrite(PlatformFile* file, const void* data, uint32_t count) {
  Stream* s = S(file);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < count;) {
    if (s->pos == s->capacity && !WriteOut(s)) return done;
    uint32_t chunk = s->capacity - s->pos;
    if (chunk > count - done) chunk = count - done;
    __builtin_memcpy(s->buf + s->pos, in + done, chunk);
    s->pos = static_cast<uint16_t>(s->pos + chunk);
    done += chunk;
  }
  return s->failed ? 0 : count;
}

// Moves the bytes through the reading stream's buffer straight into the
// writing stream's.
uint32_t FileCopyBytes(PlatformFile* from, PlatformFile* to, uint32_t count) {
  Stream* in = S(from);
  uint32_t copied = 0;
  while (copied < count) {
    if (in->pos == in->fill) {
      uint8_t probe;
      if (FileRead(from, &probe, 1) != 1) break;
      in->pos = static_cast<uint16_t>(in->pos - 1);
    }
    uint32_t chunk = static_cast<uint32_t>(in->fill - in->pos);
    if (chunk > count - copied) chunk = count - copied;
    uint32_t put = FileWrite(to, in->buf + in->pos, chunk);
    in->pos = static_cast<uint16_t>(in->pos + put);
    copied += put;
    if (put < chunk) break;
  }
  return copied;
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
