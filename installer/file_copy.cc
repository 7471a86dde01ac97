// The backup copy into a temporary file that is moved over the destination
// when complete, in pieces moved between the streams' own buffers.
#include "installer/file_copy.h"

#include "common/text.h"
#include "platform/platform.h"

namespace {

#ifdef TRZ_SMALL_CODE
// As large as the streams' largest buffers, which DOS then fills at once.
const uint32_t kCopyPiece = 0xF000;
const uint32_t kCopyLast = kCopyPiece;
#else
// Copied between stop checks, each read straight into the write stream's
// buffer; a last piece up to twice as long is copied whole, so that a large
// file's last piece is not so short that it goes through the read stream's
// windows.
const uint32_t kCopyPiece = 64 * 1024;
const uint32_t kCopyLast = 2 * kCopyPiece;
#endif

bool HasWildcard(const char* name) {
  return TextFind(name, '*') || TextFind(name, '?');
}

// Copies `length` bytes from `in` to `out`. Returns kCopyOk, kCopyStopped,
// or the side that failed: a write when `out` no longer flushes.
int16_t CopyBetween(PlatformFile* in, PlatformFile* out, uint32_t length) {
  for (uint32_t copied = 0; copied < length;) {
    uint32_t rest = length - copied;
    uint32_t piece = rest <= kCopyLast ? rest : kCopyPiece;
    if (Interrupted()) return kCopyStopped;
    if (FileCopyBytes(in, out, piece) != piece)
      return FileFlush(out) ? kCopyReadFailed : kCopyWriteFailed;
    copied += piece;
  }
  return kCopyOk;
}

}  // namespace

int16_t PendingCopy::Make(const char* source, const char* destination,
                          bool sum, bool destinationFree) {
  out_.Discard();
  made_ = false;
  if (TextEqualNoCase(source, destination)) return kCopySameName;
  if (HasWildcard(source) || HasWildcard(destination)) return kCopyWildcard;
  FileGuard in(FileOpenRead(source));
  if (!in) return kCopyCantOpenSource;
  // The copy takes a temporary name and becomes the destination only when
  // complete, so no partial copy ever stands under the destination's name.
  if ((!destinationFree && FileExists(destination) &&
       !FileWritable(destination)) ||
      !out_.Create(destination, false))
    return kCopyCantCreate;
  if (sum) FileSumWrites(out_.file());

  uint32_t length = 0;
  int16_t result = kCopyReadFailed;
  if (FileSeekEnd(in.get(), 0) && FileTell(in.get(), &length) &&
      FileSeek(in.get(), 0)) {
    haveStamp_ = FileModifyTime(in.get(), &stamp_);
    result = CopyBetween(in.get(), out_.file(), length);
  }
  if (result == kCopyOk && sum && !FileWrittenCrc(out_.file(), &crc_))
    result = kCopyWriteFailed;
  if (result == kCopyOk && !out_.Close()) result = kCopyWriteFailed;
  if (result != kCopyOk) {
    out_.Discard();
    return result;
  }
  made_ = true;
  // A name too long to keep is never taken for this copy's.
  TextCopy(destination_, sizeof destination_,
           TextLength(destination) < sizeof destination_ ? destination : "");
  return kCopyOk;
}

bool PendingCopy::MadeFor(const char* destination) const {
  return made_ && destination_[0] != 0 && TextEqual(destination_, destination);
}

int16_t PendingCopy::Move(const char* destination) {
  if (!made_) return kCopyCantCreate;
  made_ = false;
  if (haveStamp_) FileSetTimes(out_.name(), stamp_, stamp_);
  return out_.MoveTo(destination) ? kCopyOk : kCopyCantCreate;
}

int16_t CopyFileWithTime(const char* source, const char* destination,
                         bool destinationFree) {
  PendingCopy copy;
  int16_t made = copy.Make(source, destination, false, destinationFree);
  return made == kCopyOk ? copy.Move(destination) : made;
}
