// InstallModule: check the module, choose the names and back up, check
// OLD, then rebuild NEW under a temporary name and move it into place.
#include "common/crc32.h"
#include "common/text.h"
#include "installer/file_copy.h"
#include "installer/file_crc.h"
#include "installer/module_installer.h"
#include "platform/file_guard.h"

namespace {

const uint32_t kBackupTries = 100;

// Turns the name in `slot` (kNameSlotSize bytes) into its backup name: the
// name up to its first "." (a dot in a directory part counts too) followed
// by ".OLD", or, while that exists, ".O0" to ".O99". When every one of them
// exists, the name ending in ".O99" is used. Returns true when the name
// formed was found free, false when it is taken.
bool FormBackupName(char* slot) {
  char* dot = const_cast<char*>(TextFind(slot, '.'));
  char* end = dot ? dot : slot + TextLength(slot);
  *end = 0;
  TextAppend(slot, kNameSlotSize, ".OLD");
  for (uint32_t n = 0; n < kBackupTries; ++n) {
    if (!FileExists(slot)) return true;
    *end = 0;
    TextAppend(slot, kNameSlotSize, ".O");
    TextAppendDecimal(slot, kNameSlotSize, n);
  }
  return !FileExists(slot);
}

void SayRenaming(const char* from, const char* to) {
  Say("Renaming: ");
  Say(from);
  Say(" to ");
  Say(to);
  Say("\r\n");
}

// Copies `source` to the backup name `backup` (`vacant` as FormBackupName
// returned it), or moves there the copy `early` made of it for that name.
// Returns 0, or the result of a copy that failed: an unreadable source is
// the OLD file's fault, the rest is a file that could not be made.
ResultCode BackUp(const char* source, const char* backup, bool vacant,
                  PendingCopy* early) {
  SayRenaming(source, backup);
  int16_t copy = early != nullptr && early->MadeFor(backup)
                     ? early->Move(backup)
                     : CopyFileWithTime(source, backup, vacant);
  if (copy == kCopyOk) return kResultOk;
  return copy == kCopyCantOpenSource || copy == kCopyReadFailed
             ? kResultCantOpenOld
             : kResultCantCreateNew;
}

// Returns the CRC-32 of the file under the NEW name `target`. Patched in
// place, the file is copied now to the backup name `oldName` gives, and the
// copy, left in `early`, is summed as it is written: the sum and the backup
// take one read. Otherwise, or when that copy fails, the file is read for
// its sum alone (a missing target fails to open for the copy and sums to 0).
uint32_t SumTarget(const char* oldName, const char* target, PendingCopy* early) {
  if (TextEqualNoCase(oldName, target) && FileWritable(target)) {
    char backup[kNameSlotSize];
    TextCopy(backup, sizeof backup, oldName);
    bool vacant = FormBackupName(backup);
    if (early->Make(target, backup, true, vacant) == kCopyOk) return early->crc();
  }
  return FileCrc32(target);
}

// Returns the number of blocks a NEW file of `size` bytes fills with blocks
// of `blockSize` bytes (0 when a block can hold nothing and size is not 0).
uint32_t BlocksNeeded(uint32_t size, uint32_t blockSize) {
  if (blockSize == 0) return size == 0 ? 0 : 0xFFFFFFFFu;
  return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

}  // namespace

ResultCode ModuleInstaller::CheckModule(PlatformFile* package) {
  ResultCode read = ReadHeader(package, true);
  if (read != kResultOk) return read;
  if (header.passwordCrc == 0) password[0] = 0;
  if (StringCrc32(password) != header.passwordCrc) return kResultWrongPassword;
  if (!ReadTexts(package)) return kResultInvalidModule;
  // Every block that holds NEW bytes takes at least its two kind bits: a
  // header that promises more than its blocks or its bits can hold could
  // never rebuild its NEW file.
  uint32_t needed = BlocksNeeded(header.newFileSize, header.blockSize);
  uint32_t bitLength = header.bitStreamLength;
  bool bitsSuffice = bitLength >= 0x40000000u || needed / 4 < bitLength ||
                     (needed / 4 == bitLength && needed % 4 == 0);
  // A coded stream may hold a block in less than a bit, but starts with
  // the decoder's four bytes.
  if (CodedVersionMatches(header.version)) bitsSuffice = needed == 0 || bitLength >= 4;
  if (needed > header.blockCount || !bitsSuffice) return kResultNewCorrupted;
  return kResultOk;
}

ResultCode ModuleInstaller::PrepareOld(char* oldNameSlot, const char* newNameSlot,
                                       uint32_t foundCrc, PendingCopy* early) {
  bool inPlace = TextEqualNoCase(oldNameSlot, newNameSlot);
  bool targetThere = FileExists(newNameSlot);
  if (targetThere && !FileWritable(newNameSlot)) return kResultCantCreateNew;
  // A missing file sums to 0 like an empty one: only a file that is there
  // can hold the OLD version.
  bool backup = inPlace || (foundCrc == header.oldCrc && targetThere);
  if (backup) {
    bool vacant = FormBackupName(oldNameSlot);
    ResultCode copied = BackUp(newNameSlot, oldNameSlot, vacant, early);
    if (copied != kResultOk) return copied;
  }
  if (Interrupted()) return kResultCantCreateNew;
  // A backup was just put in place; a backup gone before the rebuild opens
  // it ends with the same result there.
  if (!backup && !FileExists(oldNameSlot)) return kResultCantOpenOld;
  // A backup holds the copy that gave `foundCrc`, or was copied moments
  // ago from the target that gave it, so that sum stands for it. A copy
  // that differed from the target all the same would rebuild a NEW that
  // fails its own check.
  uint32_t oldSum = backup ? foundCrc : FileCrc32(oldNameSlot);
  if (oldSum != header.oldCrc) return kResultIncorrectOld;
  if (TextEqualNoCase(newNameSlot, oldNameSlot)) return kResultSameFile;
  // A file under the NEW name that holds neither version is not replaced
  // without a copy: it is kept under a backup name formed from the NEW name.
  if (!backup && targetThere) {
    char keep[kNameSlotSize];
    TextCopy(keep, sizeof keep, newNameSlot);
    bool vacant = FormBackupName(keep);
    if (BackUp(newNameSlot, keep, vacant, nullptr) != kResultOk)
      return kResultCantCreateNew;
  }
  return kResultOk;
}

ResultCode ModuleInstaller::Rebuild(const char* packagePath, PlatformFile* package,
                                    const char* oldNameSlot,
                                    const char* newNameSlot) {
  FileGuard bits(FileOpenRead(packagePath));
  if (!bits) return kResultCantOpenPackage;
  FileGuard oldFile(FileOpenRead(oldNameSlot));
  if (!oldFile) return kResultCantOpenOld;
  TempFile newFile;
  if (!newFile.Create(newNameSlot, false)) return kResultCantCreateNew;
  // NEW is checked by the sum of the bytes its stream writes out: the
  // file need not be read back.
  FileSumWrites(newFile.file());
  PatchStreams streams = {oldFile.get(), newFile.file(), package, bits.get()};
  bool complete = DecodePatch(header, moduleOffset,
                              ModuleKeyByte(password, header.flags),
                              progressSteps, streams, progress);
  oldFile.Close();
  uint32_t newSum = 0;
  bool summed = FileWrittenCrc(newFile.file(), &newSum);
  if (!newFile.Close() || !summed || !complete || Interrupted())
    return kResultNewCorrupted;
  if (newSum != header.newCrc) return kResultNewCorrupted;
  FileSetTimes(newFile.name(), StampFromUnixTime(header.accessTime),
               StampFromUnixTime(header.modifyTime));
  // A target that is not there has no mode to give, and the call fails.
  FileCopyMode(newNameSlot, newFile.name());
  if (Interrupted() || !newFile.MoveTo(newNameSlot)) return kResultCantCreateNew;
  return kResultOk;
}

ResultCode ModuleInstaller::InstallModule(const char* packagePath,
                                          char* oldNameSlot,
                                          char* newNameSlot) {
  char path[kPathBufferSize];
  TextCopy(path, sizeof path, packagePath);
  PlatformFile* shared = OpenPackage();
  if (!shared && !TextFind(path, '.') && !FileExists(path))
    TextAppend(path, sizeof path, ".TRZ");
  FileGuard opened(shared ? nullptr : FileOpenRead(path));
  PlatformFile* package = shared ? shared : opened.get();
  if (!package) return Fail(kResultCantOpenPackage);
  ResultCode result = CheckModule(package);
  if (result != kResultOk) return Fail(result);

  if (newNameSlot[0] == 0) TextCopy(newNameSlot, kNameSlotSize, newName);
  if (oldNameSlot[0] == 0) TextCopy(oldNameSlot, kNameSlotSize, oldName);
  if (announce) {
    Say("Patching ");
    Say(newNameSlot);
    Say("...\r\n");
  }
  PendingCopy early;
  uint32_t found = SumTarget(oldNameSlot, newNameSlot, &early);
  if (Interrupted()) return Fail(kResultCantCreateNew);
  if (found == header.newCrc) return Fail(kResultAlreadyPatched);
  if (commentText[0]) {
    Say(commentText);
    Say("\r\n");
  }

  result = PrepareOld(oldNameSlot, newNameSlot, found, &early);
  if (result == kResultOk)
    result = Rebuild(path, package, oldNameSlot, newNameSlot);
  if (result != kResultOk) return Fail(result);
  return kResultOk;
}
