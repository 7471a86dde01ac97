// InstallModule: the checks, the backup, the decoding, the time stamp and
// the final CRC-32 test of one module.
#include "common/crc32.h"
#include "common/text.h"
#include "installer/file_copy.h"
#include "installer/file_crc.h"
#include "installer/module_installer.h"

namespace {

const uint32_t kBackupTries = 100;

// Turns the name in `slot` (kNameSlotSize bytes) into its backup name: the
// name up to its first "." (a dot in a directory part counts too) followed
// by ".OLD", or, while that exists, ".O0" to ".O99". When every one of them
// exists, the name ending in ".O99" is used.
void FormBackupName(char* slot) {
  char* dot = const_cast<char*>(TextFind(slot, '.'));
  char* end = dot ? dot : slot + TextLength(slot);
  *end = 0;
  TextAppend(slot, kNameSlotSize, ".OLD");
  for (uint32_t n = 0; FileExists(slot) && n < kBackupTries; ++n) {
    *end = 0;
    TextAppend(slot, kNameSlotSize, ".O");
    TextAppendDecimal(slot, kNameSlotSize, n);
  }
}

void SayRenaming(const char* from, const char* to) {
  Say("Renaming: ");
  Say(from);
  Say(" to ");
  Say(to);
  Say("\r\n");
}

}  // namespace

ResultCode ModuleInstaller::InstallModule(const char* packagePath,
                                          char* oldNameSlot,
                                          char* newNameSlot) {
  char path[kPathBufferSize];
  TextCopy(path, sizeof path, packagePath);
  if (!TextFind(path, '.') && !FileExists(path))
    TextAppend(path, sizeof path, ".TRZ");
  PlatformFile* package = FileOpenRead(path);
  if (!package) return Fail(kResultCantOpenPackage);

  int read = ReadHeader(package, true);
  if (read != kSummaryRead) {
    FileClose(package);
    return Fail(read == kSummaryVersionMismatch ? kResultVersionMismatch
                                                : kResultInvalidModule);
  }
  if (header.passwordCrc == 0) password[0] = 0;
  if (StringCrc32(password) != header.passwordCrc) {
    FileClose(package);
    return Fail(kResultWrongPassword);
  }
  if (!ReadTexts(package)) {
    FileClose(package);
    return Fail(kResultInvalidModule);
  }

  if (newNameSlot[0] == 0) TextCopy(newNameSlot, kNameSlotSize, newName);
  if (oldNameSlot[0] == 0) TextCopy(oldNameSlot, kNameSlotSize, oldName);
  if (announce) {
    Say("Patching ");
    Say(newNameSlot);
    Say("...\r\n");
  }
  uint32_t found = FileCrc32(newNameSlot);
  if (found == header.newCrc) {
    FileClose(package);
    return Fail(kResultAlreadyPatched);
  }
  if (commentText[0]) {
    Say(commentText);
    Say("\r\n");
  }

  bool inPlace = TextEqualNoCase(oldNameSlot, newNameSlot);
  // A missing file sums to 0 like an empty one: only a file that is there
  // can hold the OLD version.
  bool backup = inPlace || (found == header.oldCrc && FileExists(newNameSlot));
  if (backup) {
    FormBackupName(oldNameSlot);
    SayRenaming(newNameSlot, oldNameSlot);
    CopyFileWithTime(newNameSlot, oldNameSlot);
  }
  if (!FileExists(oldNameSlot)) {
    FileClose(package);
    return Fail(kResultCantOpenOld);
  }
  if (FileCrc32(oldNameSlot) != header.oldCrc) {
    FileClose(package);
    return Fail(kResultIncorrectOld);
  }
  PlatformFile* oldFile = FileOpenRead(oldNameSlot);
  if (!oldFile) {
    FileClose(package);
    return Fail(kResultCantOpenOld);
  }
  if (TextEqualNoCase(newNameSlot, oldNameSlot)) {
    FileClose(package);
    FileClose(oldFile);
    return Fail(kResultSameFile);
  }
  // A file under the NEW name that holds neither version is not emptied
  // without a copy: it is kept under a backup name formed from the NEW name.
  if (!backup && FileExists(newNameSlot)) {
    char keep[kNameSlotSize];
    TextCopy(keep, sizeof keep, newNameSlot);
    FormBackupName(keep);
    SayRenaming(newNameSlot, keep);
    if (CopyFileWithTime(newNameSlot, keep) != kCopyOk) {
      FileClose(package);
      FileClose(oldFile);
      return Fail(kResultCantCreateNew);
    }
  }
  PlatformFile* newFile = FileCreate(newNameSlot, false);
  if (!newFile) {
    FileClose(package);
    FileClose(oldFile);
    return Fail(kResultCantCreateNew);
  }

  DecodePatch(oldFile, newFile, package);
  FileFlush(newFile);
  FileClose(package);
  FileClose(oldFile);
  FileClose(newFile);
  // The check reads the file, so it comes first: reading may move the
  // access time that is set next.
  uint32_t written = FileCrc32(newNameSlot);
  FileSetTimes(newNameSlot, StampFromUnixTime(header.accessTime),
               StampFromUnixTime(header.modifyTime));
  if (written != header.newCrc) return Fail(kResultNewCorrupted);
  return kResultOk;
}
