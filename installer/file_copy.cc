// The backup copy into a temporary file that is moved over the destination
// when complete: 64 KiB chunks through a buffer sized to the source, or
// where memory is tight, pieces moved between the streams' own buffers.
#include "installer/file_copy.h"

#include "common/text.h"
#include "platform/file_guard.h"
#include "platform/platform.h"

namespace {

#ifdef TRZ_SMALL_CODE
// As large as the streams' largest buffers, which DOS then fills at once.
const uint32_t kCopyPiece = 0xF000;
#else
const uint32_t kCopyBufferSize = 64 * 1024;
#endif

bool HasWildcard(const char* name) {
  return TextFind(name, '*') || TextFind(name, '?');
}

#ifdef TRZ_SMALL_CODE
// Copies `length` bytes from `in` to `out`. Returns kCopyOk, kCopyStopped,
// or the side that failed: a write when `out` no longer flushes.
int16_t CopyBetween(PlatformFile* in, PlatformFile* out, uint32_t length) {
  for (uint32_t copied = 0; copied < length;) {
    uint32_t piece = length - copied < kCopyPiece ? length - copied : kCopyPiece;
    if (Interrupted()) return kCopyStopped;
    if (FileCopyBytes(in, out, piece) != piece)
      return FileFlush(out) ? kCopyReadFailed : kCopyWriteFailed;
    copied += piece;
  }
  return kCopyOk;
}
#endif

}  // namespace

int16_t CopyFileWithTime(const char* source, const char* destination) {
  if (TextEqualNoCase(source, destination)) return kCopySameName;
  if (HasWildcard(source) || HasWildcard(destination)) return kCopyWildcard;
  FileGuard in(FileOpenRead(source));
  if (!in) return kCopyCantOpenSource;
  // The copy takes a temporary name and becomes the destination only when
  // complete, so no partial copy ever stands under the destination's name.
  TempFile out;
  if ((FileExists(destination) && !FileWritable(destination)) ||
      !out.Create(destination, false))
    return kCopyCantCreate;

  uint32_t length = 0;
  if (!FileSeekEnd(in.get(), 0) || !FileTell(in.get(), &length) ||
      !FileSeek(in.get(), 0))
    return kCopyReadFailed;
#ifdef TRZ_SMALL_CODE
  FileStamp stamp;
  bool haveStamp = FileModifyTime(in.get(), &stamp);
  int16_t result = CopyBetween(in.get(), out.file(), length);
#else
  uint32_t size = length >= kCopyBufferSize ? kCopyBufferSize : length + 1;
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(size));
  if (!buffer) return kCopyNoMemory;
  FileStamp stamp;
  bool haveStamp = FileModifyTime(in.get(), &stamp);

  int16_t result = kCopyOk;
  for (uint32_t copied = 0; result == kCopyOk && copied < length;) {
    uint32_t chunk = length - copied < size ? length - copied : size;
    if (Interrupted()) {
      result = kCopyStopped;
    } else if (FileRead(in.get(), buffer, chunk) != chunk ||
               !FileTell(in.get(), &copied)) {
      result = kCopyReadFailed;
    } else if (FileWrite(out.file(), buffer, chunk) != chunk) {
      result = kCopyWriteFailed;
    }
  }
  MemFree(buffer);
#endif
  if (result != kCopyOk) return result;
  if (!out.Close()) return kCopyWriteFailed;
  if (haveStamp) FileSetTimes(out.name(), stamp, stamp);
  return out.MoveTo(destination) ? kCopyOk : kCopyCantCreate;
}
