// The Windows platform's file streams: buffered reads and writes on file
// handles, seeks within 32-bit positions, and file times.
#include "common/crc32.h"
#include "platform/windows/windows_calls.h"

namespace {

const uint32_t kBufferSize = 64 * 1024;

// 100-ns intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
const uint64_t kUnixEpoch = 116444736000000000ull;

}  // namespace

// A handle behind one buffer. Reading: buf[0..fill) holds the file from
// `base`, the next byte is buf[pos], and the handle stands at base + fill.
// Writing: buf[0..pos) waits to go out at `base`, where the handle stands.
struct PlatformFile {
  HANDLE handle;
  bool writing;
  bool failed;
  bool flushOnClose;
  bool summing;  // writing: `sum` follows what goes to the file
  uint32_t sum;  // the CRC-32 of the bytes written out since FileSumWrites
  uint32_t pos;
  uint32_t fill;
  uint64_t base;
  uint8_t buf[kBufferSize];
};

namespace {

// Writes the buffer out. Returns false when the system took less.
bool WriteOut(PlatformFile* f) {
  if (!f->writing || f->pos == 0) return !f->failed;
  DWORD written = 0;
  if (!WriteFile(f->handle, f->buf, f->pos, &written, nullptr) || written != f->pos)
    f->failed = true;
  if (f->summing) f->sum = Crc32Buffer(f->buf, written, f->sum);
  f->base += written;
  f->pos = 0;
  return !f->failed;
}

// Moves the handle to `position`. Returns false on failure.
bool MoveHandle(PlatformFile* f, uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(f->handle, to, nullptr, FILE_BEGIN)) return false;
  f->base = position;
  f->pos = f->fill = 0;
  return true;
}

// Moves to `position`, keeping the read buffer when it covers it.
bool SeekTo(PlatformFile* f, uint64_t position) {
  if (!f->writing && position >= f->base && position <= f->base + f->fill) {
    f->pos = static_cast<uint32_t>(position - f->base);
    return true;
  }
  return WriteOut(f) && MoveHandle(f, position);
}

// Reads through the handle. Returns the count read, 0 at the end or on error.
uint32_t ReadHandle(HANDLE handle, void* data, uint32_t count) {
  DWORD got = 0;
  if (!ReadFile(handle, data, count, &got, nullptr)) return 0;
  return got;
}

FileStamp StampOf(const FILETIME& time) {
  FileStamp stamp = {{time.dwLowDateTime, time.dwHighDateTime, 0}};
  return stamp;
}

FILETIME TimeOf(const FileStamp& stamp) {
  FILETIME time = {stamp.raw[0], stamp.raw[1]};
  return time;
}

}  // namespace

PlatformFile* WindowsWrapHandle(HANDLE handle, bool writing, bool flushOnClose) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  PlatformFile* f = nullptr;
  // Only disk files: not a device such as NUL or CON, nor a pipe.
  if (GetFileType(handle) == FILE_TYPE_DISK)
    f = static_cast<PlatformFile*>(MemAlloc(sizeof(PlatformFile)));
  if (f == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  f->handle = handle;
  f->writing = writing;
  f->failed = false;
  f->flushOnClose = flushOnClose;
  f->summing = false;
  f->sum = 0;
  f->pos = f->fill = 0;
  f->base = 0;
  return f;
}

PlatformFile* FileOpenRead(const char* path) {
  WidePathBuffer wide(path);
  if (!wide.ok) return nullptr;
  // Others may go on reading, writing, renaming or deleting it meanwhile,
  // as on the other systems.
  HANDLE handle = CreateFileW(wide.text, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
  return WindowsWrapHandle(handle, false, false);
}

// Windows runs any file with a program's contents: `executable` changes
// nothing.
PlatformFile* FileCreate(const char* path, bool) {
  WidePathBuffer wide(path);
  if (!wide.ok) return nullptr;
  HANDLE handle = CreateFileW(wide.text, GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return WindowsWrapHandle(handle, true, false);
}

uint32_t FileRead(PlatformFile* f, void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (f->pos == f->fill) {
      f->base += f->fill;
      f->pos = f->fill = 0;
      // A request as large as the buffer skips it.
      if (count - done >= kBufferSize) {
        uint32_t got = ReadHandle(f->handle, out + done, count - done);
        f->base += got;
        done += got;
        if (got == 0) break;
        continue;
      }
      f->fill = ReadHandle(f->handle, f->buf, kBufferSize);
      if (f->fill == 0) break;
    }
    uint32_t chunk = f->fill - f->pos;
    if (chunk > count - done) chunk = count - done;
    CopyMemory(out + done, f->buf + f->pos, chunk);
    f->pos += chunk;
    done += chunk;
  }
  return done;
}

int FileReadChar(PlatformFile* f) {
  if (f->pos < f->fill) return f->buf[f->pos++];
  uint8_t c;
  return FileRead(f, &c, 1) == 1 ? c : -1;
}

uint32_t FileWrite(PlatformFile* f, const void* data, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < count;) {
    if (f->pos == kBufferSize && !WriteOut(f)) return done;
    uint32_t chunk = kBufferSize - f->pos;
    if (chunk > count - done) chunk = count - done;
    CopyMemory(f->buf + f->pos, in + done, chunk);
    f->pos += chunk;
    done += chunk;
  }
  return f->failed ? 0 : count;
}

// Moves the bytes through the reading stream's buffer straight into the
// writing stream's.
uint32_t FileCopyBytes(PlatformFile* from, PlatformFile* to, uint32_t count) {
  uint32_t copied = 0;
  while (copied < count) {
    if (from->pos == from->fill) {
      uint8_t probe;
      if (FileRead(from, &probe, 1) != 1) break;
      --from->pos;
    }
    uint32_t chunk = from->fill - from->pos;
    if (chunk > count - copied) chunk = count - copied;
    uint32_t put = FileWrite(to, from->buf + from->pos, chunk);
    from->pos += put;
    copied += put;
    if (put < chunk) break;
  }
  return copied;
}

void FileSumWrites(PlatformFile* f) {
  f->summing = f->writing;
  f->sum = 0;
}

bool FileWrittenCrc(PlatformFile* f, uint32_t* crc) {
  if (!f->summing || !WriteOut(f)) return false;
  *crc = f->sum;
  return true;
}

bool FileSeek(PlatformFile* f, uint32_t position) { return SeekTo(f, position); }

// On failure the position is left where it was.
bool FileSeekEnd(PlatformFile* f, uint32_t back) {
  LARGE_INTEGER size;
  if (!WriteOut(f) || !GetFileSizeEx(f->handle, &size)) return false;
  uint64_t end = static_cast<uint64_t>(size.QuadPart);
  if (end < back) return false;
  return SeekTo(f, end - back);
}

bool FileTell(PlatformFile* f, uint32_t* position) {
  uint64_t here = f->base + f->pos;
  if (here > 0xFFFFFFFFu) return false;
  *position = static_cast<uint32_t>(here);
  return true;
}

bool FileFlush(PlatformFile* f) { return WriteOut(f); }

bool FileClose(PlatformFile* f) {
  if (f == nullptr) return true;
  bool ok = WriteOut(f);
  if (ok && f->writing && f->flushOnClose && !FlushFileBuffers(f->handle)) ok = false;
  if (!CloseHandle(f->handle)) ok = false;
  MemFree(f);
  return ok;
}

bool FileModifyTime(PlatformFile* f, FileStamp* stamp) {
  FILETIME modify;
  if (!GetFileTime(f->handle, nullptr, nullptr, &modify)) return false;
  *stamp = StampOf(modify);
  return true;
}

// The creation time is left as it is.
bool FileSetTimes(const char* path, const FileStamp& access,
                  const FileStamp& modify) {
  WidePathBuffer wide(path);
  if (!wide.ok) return false;
  HANDLE handle = CreateFileW(wide.text, FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME accessTime = TimeOf(access), modifyTime = TimeOf(modify);
  bool ok = SetFileTime(handle, nullptr, &accessTime, &modifyTime) != 0;
  CloseHandle(handle);
  return ok;
}

// FILETIME counts 100-ns steps since 1601-01-01 UTC, so every second since
// 1970 that fits 32 bits, before 1970 too, is exact.
FileStamp StampFromUnixTime(int32_t seconds) {
  uint64_t ticks = kUnixEpoch + static_cast<uint64_t>(static_cast<int64_t>(seconds) * 10000000);
  FileStamp stamp = {{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32), 0}};
  return stamp;
}
