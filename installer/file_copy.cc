// The backup copy: 1 KiB chunks through a buffer sized to the source.
#include "installer/file_copy.h"

#include "common/text.h"
#include "platform/platform.h"

namespace {

const uint32_t kCopyBufferSize = 1024;

bool HasWildcard(const char* name) {
  return TextFind(name, '*') || TextFind(name, '?');
}

}  // namespace

int16_t CopyFileWithTime(const char* source, const char* destination) {
  if (TextEqualNoCase(source, destination)) return kCopySameName;
  if (HasWildcard(source) || HasWildcard(destination)) return kCopyWildcard;
  PlatformFile* in = FileOpenRead(source);
  if (!in) return kCopyCantOpenSource;
  PlatformFile* out = FileCreate(destination, false);
  if (!out) {
    FileClose(in);
    return kCopyCantCreate;
  }

  uint32_t length = 0;
  int16_t result = kCopyOk;
  if (!FileSeekEnd(in, 0) || !FileTell(in, &length) || !FileSeek(in, 0))
    result = kCopyReadFailed;
  uint32_t size = length >= kCopyBufferSize ? kCopyBufferSize : length + 1;
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(size));
  if (!buffer) result = kCopyNoMemory;
  FileStamp stamp;
  bool haveStamp = FileModifyTime(in, &stamp);

  for (uint32_t copied = 0; result == kCopyOk && copied < length;) {
    uint32_t chunk = length - copied < size ? length - copied : size;
    if (FileRead(in, buffer, chunk) != chunk || !FileTell(in, &copied)) {
      result = kCopyReadFailed;
    } else if (FileWrite(out, buffer, chunk) != chunk) {
      result = kCopyWriteFailed;
    }
  }

  if (result == kCopyOk && !FileFlush(out)) result = kCopyWriteFailed;
  if (!FileClose(out) && result == kCopyOk) result = kCopyWriteFailed;
  FileClose(in);
  if (result == kCopyOk && haveStamp) FileSetTimes(destination, stamp, stamp);
  MemFree(buffer);
  if (result != kCopyOk) FileDelete(destination);
  return result;
}
