// ModuleInstaller: construction, result messages, the progress bar, and the
// reading of a module's header and texts shared by listing and installation.
#include "installer/module_installer.h"

#include "common/text.h"
#include "platform/file_guard.h"

// Moves a module from package bytes into the object's fields and turns its result code into words.
// ReadSummary picks the stream, ReadHeader seeks to moduleOffset and fills header, and ReadTexts
// continues from the position that leaves, using the lengths in header, so that order is fixed.
// Progress events reach the screen through the replaceable sink the constructor installs.
void Say(const char* text) { ConsoleWrite(text, TextLength(text)); }

namespace {

// The bar on the screen: the scale, then one "#" on standard output per
// mark over it.
void DrawBar(void*, ProgressEvent event) {
  if (event == kProgressBegin) {
    // The carriage return without a line feed lets the next text overwrite the same prefix,
    // leaving the cursor under the scale's first column.
    Say("Working: 0% |     +     | 100%\r");
    Say("Working: 0% |");
  } else if (event == kProgressStep) {
    StdoutWrite("#", 1);
  } else {
    Say("\r\n");
  }
  StdoutFlush();
}

}  // namespace

ModuleInstaller::ModuleInstaller()
    : resultCode(kResultOk),
      progressSteps(0),
      moduleOffset(0),
      announce(0),
      hasPassword(0),
      readsCoded(1),
      openPackage(nullptr) {
  oldName[0] = newName[0] = producerText[0] = commentText[0] = 0;
  password[0] = 0;
  progress.report = DrawBar;
  progress.context = nullptr;
  InitModuleHeader(&header);
  SetProgressSteps(10);
  SetModuleOffset(0);
  SetAnnounce(0);
}

void ModuleInstaller::SetPassword(const char* text) {
  TextCopy(password, sizeof password, text);
}

// Looks only at resultCode. ReadSummary returns its result without storing it, so a caller must
// assign it before asking for the message.
const char* ModuleInstaller::ResultMessage() const {
  switch (resultCode) {
    case kResultOk: return "OK!";
    case kResultOutOfMemory: return "Out of memory !";
    case kResultCantOpenPackage: return "Can't open TRZ file !";
    case kResultInvalidModule: return "Invalid TRZ file !";
    case kResultVersionMismatch: return "TRZ file version mismatch !";
    case kResultIncorrectOld: return "Incorrect OLD file !";
    case kResultCantOpenOld: return "Can't open OLD file !";
    case kResultCantCreateNew: return "Can't create NEW file !";
    case kResultNewCorrupted: return "General failure: NEW file corrupted !";
    case kResultSameFile: return "OLD and NEW can't be the same file !";
    case kResultAlreadyPatched: return "NEW file was already patched!";
    case kResultWrongPassword: return "Wrong password!";
  }
  // Reached for a value with no enumerator, such as 5.
  return "";
}

ResultCode ModuleInstaller::Fail(ResultCode code) {
  resultCode = code;
  return code;
}

ResultCode ModuleInstaller::ReadHeader(PlatformFile* package, bool exactMagic) {
  uint8_t raw[kModuleHeaderSize];
  if (!FileSeek(package, moduleOffset) ||
      FileRead(package, raw, kModuleHeaderSize) != kModuleHeaderSize)
    return kResultInvalidModule;
  DecodeModuleHeader(raw, &header);
  // The format word is tested before the version, so foreign data is reported as invalid, not as a
  // version mismatch. By now header is already overwritten, even on failure.
  if (!MagicMatches(header.magic, exactMagic)) return kResultInvalidModule;
  bool coded = readsCoded && CodedVersionMatches(header.version);
  if (!VersionMatches(header.version) && !coded) return kResultVersionMismatch;
  return kResultOk;
}

namespace {

// Reads a stored text of `length` bytes into `field` of `size` bytes,
// keeping what fits and consuming the rest. Returns false when the stream
// ends first.
bool ReadText(PlatformFile* file, char* field, uint32_t size, uint32_t length) {
  // Leaves a byte for the terminator: with size 256, a length of 300 keeps 255 and leaves 45 to
  // skip.
  uint32_t keep = length < size ? length : size - 1;
  uint32_t got = FileRead(file, field, keep);
  field[got] = 0;
  if (got != keep) return false;
  uint8_t scrap[128];
  // Skipping the excess puts the stream at the start of the next text.
  for (uint32_t rest = length - keep; rest > 0;) {
    uint32_t chunk = rest < sizeof scrap ? rest : sizeof scrap;
    if (FileRead(file, scrap, chunk) != chunk) return false;
    rest -= chunk;
  }
  return true;
}

}  // namespace

bool ModuleInstaller::ReadTexts(PlatformFile* package) {
  // The calls follow the stored order, and the first short text stops the rest.
  return ReadText(package, producerText, sizeof producerText,
                  header.producerTextLength) &&
         ReadText(package, oldName, sizeof oldName, header.oldNameLength) &&
         ReadText(package, newName, sizeof newName, header.newNameLength) &&
         ReadText(package, commentText, sizeof commentText,
                  header.commentLength);
}

ResultCode ModuleInstaller::ReadSummary(const char* packagePath) {
  PlatformFile* shared = OpenPackage();
  // Guards only a stream opened here; a shared one stays open for its owner.
  FileGuard opened(shared ? nullptr : FileOpenRead(packagePath));
  PlatformFile* package = shared ? shared : opened.get();
  if (!package) return kResultCantOpenPackage;
  ResultCode result = ReadHeader(package, false);
  if (result == kResultOk && !ReadTexts(package)) result = kResultInvalidModule;
  if (result == kResultOk) hasPassword = header.passwordCrc != 0 ? 1 : 0;
  return result;
}
