// The package builder's driver: its options, the checks on the package
// name, and the package, written beside its final name and moved into place.
#include "builder/builder_main.h"

#include "builder/dos_names.h"
#include "builder/input_walk.h"
#include "builder/installer_image.h"
#include "common/bytes.h"
#include "common/module_format.h"
#include "common/package_layout.h"
#include "common/text.h"
#include "platform/file_guard.h"
#include "platform/platform.h"

namespace {

const int kExitDone = 0;
const int kExitCantWrite = 1;
const int kExitLeftOut = 2;
const int kExitUsage = 100;
const int kGoOn = -1;

void Print(const char* a, const char* b = "", const char* c = "",
           const char* d = "", const char* e = "") {
  const char* texts[] = {a, b, c, d, e};
  for (const char* text : texts) StdoutWrite(text, TextLength(text));
}

// --- the command line ---------------------------------------------------------

// What the command line asks for: the installer image, and the file
// arguments without the options; the last of them names the package.
struct Options {
  const InstallerImage* image;
  char** files;
  int fileCount;
};

void Usage() {
  Print("\nUsage:\n");
  Print("         TRZ2EXE <trz_file> [<trz_file>....] <exe_file>\n");
}

// Names the options and the targets, the default first.
void PrintOptions() {
  Print("\nOptions, anywhere on the line (\"--\" ends them):\n");
  Print("         --target=<name>  platform of the package:");
  for (uint32_t i = 0; i < kInstallerImageCount; ++i)
    Print(" ", kInstallerImages[i].target, i == 0 ? " (default)" : "");
  Print("\n         --help           this text\n");
  Print("         --version        the version\n");
}

void PrintExitCodes() {
  Print("\nExit codes: 0 done; 1 not written (cannot write, or the name is"
        " refused);\n"
        "            2 written, but inputs were left out; 100 usage, or no"
        " module found\n");
}

// Returns the image for the target `name`, or null when none is carried.
const InstallerImage* FindImage(const char* name) {
  for (uint32_t i = 0; i < kInstallerImageCount; ++i)
    if (TextEqual(name, kInstallerImages[i].target)) return &kInstallerImages[i];
  return nullptr;
}

// Tells whether the line asks for the version: "--version" before any "--".
bool WantsVersion(int argc, char** argv) {
  for (int i = 1; i < argc && !TextEqual(argv[i], "--"); ++i)
    if (TextEqual(argv[i], "--version")) return true;
  return false;
}

// Reads the options wherever they stand and gathers the other arguments in
// argv's own array. Returns kGoOn, or the exit code after printing help or
// why the command line is refused.
int ReadOptions(int argc, char** argv, Options* options) {
  const char kTarget[] = "--target=";
  const uint32_t kTargetLength = sizeof kTarget - 1;
  options->image = &kInstallerImages[0];
  options->files = argv + 1;
  options->fileCount = 0;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    char start[sizeof kTarget];
    TextCopy(start, sizeof start, arg);
    if (optionsEnded || arg[0] != '-' || arg[1] != '-') {
      options->files[options->fileCount++] = arg;
    } else if (arg[2] == 0) {
      optionsEnded = true;
    } else if (TextEqual(arg, "--help")) {
      Usage();
      PrintOptions();
      PrintExitCodes();
      return kExitDone;
    } else if (TextEqual(start, kTarget)) {
      options->image = FindImage(arg + kTargetLength);
      if (options->image == nullptr) {
        Print("Unknown target ", arg + kTargetLength, " !\n");
        PrintOptions();
        return kExitUsage;
      }
    } else {
      Print("Unknown option ", arg, " !\n");
      PrintOptions();
      return kExitUsage;
    }
  }
  if (options->fileCount < 2) {
    Usage();
    return kExitUsage;
  }
  return kGoOn;
}

// --- the checks before anything is written ------------------------------------

// Tells whether `path` names the file `id` (under any name or link).
bool IsFile(const char* path, const FileId& id) {
  FileId other;
  return FileIdentity(path, &other) && SameFileId(other, id);
}

// Checks that the package may go under `name`: nothing is there, or a
// regular file that the user may replace and that no input names (also
// through a link or a pattern). Returns false after printing why not.
bool PackageNameFree(const char* name, const Options& options) {
  if (!FileExists(name)) return true;
  FileId package;
  if (!FileIsRegular(name) || !FileIdentity(name, &package)) {
    Print("Can't write ", name, ": not a regular file !\n");
    return false;
  }
  if (!FileWritable(name)) {
    Print("Can't create ", name, " !\n");
    return false;
  }
  Input input;
  for (InputWalk walk(options.files, options.fileCount - 1); walk.Next(&input);) {
    if (input.kind == Input::kFile && IsFile(input.path, package)) {
      Print("Can't write ", name, ": it is the input ", input.path, " !\n");
      return false;
    }
  }
  return true;
}

// --- the package --------------------------------------------------------------

// The package being written: its length so far, whether every write went
// through, the directory, and how many inputs were left out.
struct Package {
  PlatformFile* file;
  uint32_t length;
  bool failed;
  uint32_t offsets[kDirectoryEntries];
  uint32_t count;
  uint32_t leftOut;
  bool unreadable;  // a module could not be read whole
  bool forDos;      // the stub runs in DOS: names should be 8.3

  void Write(const void* data, uint32_t size) {
    if (failed) return;
    if (size > 0xFFFFFFFFu - length || FileWrite(file, data, size) != size)
      failed = true;
    else
      length += size;
  }
};

// Appends the first `length` bytes of the open module. Returns false when
// the module ends sooner or cannot be read; stops early on a stop request.
bool CopyModule(Package& package, PlatformFile* module, uint32_t length) {
  static uint8_t buffer[4096];
  for (uint32_t copied = 0; copied < length;) {
    if (package.failed || Interrupted()) return true;
    uint32_t want = length - copied < sizeof buffer ? length - copied : sizeof buffer;
    uint32_t got = FileRead(module, buffer, want);
    package.Write(buffer, got);
    if (got < want) return false;
    copied += got;
  }
  return true;
}

// Warns about each name stored in the open module (its file position just
// past the header) that DOS cannot open. The package is written all the same.
void WarnDosNames(PlatformFile* module, const ModuleHeader& header,
                  const char* path) {
  static char texts[3 * 255];
  uint32_t want = header.producerTextLength + header.oldNameLength +
                  header.newNameLength;
  if (FileRead(module, texts, want) != want) return;
  const char* oldName = texts + header.producerTextLength;
  const char* newName = oldName + header.oldNameLength;
  struct {
    const char* kind;
    const char* name;
    uint32_t length;
  } names[] = {{"OLD", oldName, header.oldNameLength},
               {"NEW", newName, header.newNameLength}};
  for (auto& n : names) {
    if (IsDosName(n.name, n.length)) continue;
    char shown[256];
    TextCopy(shown, n.length + 1 < sizeof shown ? n.length + 1 : sizeof shown,
             n.name);
    Print("   Warning: ", path, ": the ", n.kind, " name \"");
    Print(shown, "\" is no DOS name (8.3, no spaces or \"*+,:;<=>?[]|)\n");
  }
}

// Tests a candidate's header and, when it is a module, appends it whole.
// Returns false when it was left out.
bool AddCandidate(Package& package, const char* path) {
  Print("- Adding: ", path, "\n");
  FileGuard file(FileOpenRead(path));
  if (!file) {
    Print("   Can't open ", path, " !\n");
    return false;
  }
  uint8_t header[kModuleHeaderSize];
  bool complete = FileRead(file.get(), header, sizeof header) == sizeof header;
  if (!complete || !MagicMatches(header + kOffMagic, false)) {
    Print("   Invalid TRZ file!\n");
    return false;
  }
  if (!VersionMatches(header + kOffVersion) &&
      !CodedVersionMatches(header + kOffVersion)) {
    Print("   Invalid TRZ version!\n");
    return false;
  }
  if (package.forDos) {
    ModuleHeader fields;
    DecodeModuleHeader(header, &fields);
    WarnDosNames(file.get(), fields, path);
  }
  uint32_t length = 0;
  if (!FileSeekEnd(file.get(), 0) || !FileTell(file.get(), &length) ||
      !FileSeek(file.get(), 0)) {
    Print("   Can't open ", path, " !\n");
    return false;
  }
  package.offsets[package.count++] = package.length;
  // Part of a module is already in the package: one that cannot be read
  // whole spoils it.
  if (!CopyModule(package, file.get(), length)) {
    Print("   Can't read ", path, " !\n");
    package.unreadable = true;
  }
  return true;
}

// Adds every input in order while room is left and counts those left out.
// `temp` is the package's own file, which a pattern may match: it is passed
// over. Stops at a failed write or a stop request.
void AddInputs(Package& package, const Options& options, const char* temp) {
  FileId tempId;
  bool tempKnown = FileIdentity(temp, &tempId);
  bool full = false;
  Input input;
  for (InputWalk walk(options.files, options.fileCount - 1);
       !package.failed && !package.unreadable && !Interrupted() &&
       walk.Next(&input);) {
    if (input.kind == Input::kFile && tempKnown && IsFile(input.path, tempId))
      continue;
    if (package.count == kMaxModules) {
      if (!full)
        Print("- The package is full (127 modules): the rest is left out.\n");
      full = true;
      ++package.leftOut;
      continue;
    }
    if (input.kind == Input::kNoMatch) {
      Print("- Nothing matches ", input.path, "\n");
    } else if (input.kind == Input::kTooLong) {
      Print("- Adding: ", input.path, "\n");
      Print("   Can't open ", input.path, " !\n");
    } else if (AddCandidate(package, input.path)) {
      continue;
    }
    ++package.leftOut;
  }
}

// Writes the padding and the directory.
void FinishPackage(Package& package) {
  static const uint8_t zeros[kPackageAlignment] = {};
  package.Write(zeros, PaddingLength(package.length));
  package.offsets[kCountEntryIndex] = CountEntry(package.count);
  uint8_t directory[kDirectorySize];
  for (uint32_t i = 0; i < kDirectoryEntries; ++i)
    StoreLe32(directory + 4 * i, package.offsets[i]);
  package.Write(directory, sizeof directory);
}

void PrintLeftOut(uint32_t count) {
  char number[12] = "";
  TextAppendDecimal(number, sizeof number, count);
  Print(number, count == 1 ? " input was" : " inputs were", " left out.\n");
}

}  // namespace

int BuilderMain(int argc, char** argv) {
  if (WantsVersion(argc, argv)) {
    Print("trz2exe " TRZ_VERSION_TEXT "\n");
    StdoutFlush();
    return kExitDone;
  }
  Print("\nTRZ2EXE  V" TRZ_VERSION_TEXT " - TRZ to EXE converter (",
        PlatformName(), ")\n");
  Options options;
  int exitCode = ReadOptions(argc, argv, &options);
  if (exitCode != kGoOn) {
    StdoutFlush();
    return exitCode;
  }
  const char* packageName = options.files[options.fileCount - 1];
  // Nothing is written where the package would replace something else
  // than a regular file, or one of its own inputs.
  if (!PackageNameFree(packageName, options)) return kExitCantWrite;

  // The package grows under a temporary name beside its own; on every way
  // out but the last, that file is removed and `packageName` keeps its file.
  InterruptsCatch();
  TempFile temp;
  if (!temp.Create(packageName, true)) {
    Print("Can't create ", packageName, " !\n");
    return kExitCantWrite;
  }
  Package package = {};
  package.file = temp.file();
  package.forDos = TextEqual(options.image->target, "dos") ||
                   TextEqual(options.image->target, "dos+windows");
  package.Write(options.image->bytes, options.image->size);
  AddInputs(package, options, temp.name());
  if (int stop = Interrupted()) {
    Print("Stopped. Nothing was written.\n");
    return stop;
  }
  if (package.count == 0 && !package.failed) {
    Print("No files found!\n");
    return kExitUsage;
  }
  if (package.unreadable) {
    Print("Nothing was written.\n");
    return kExitCantWrite;
  }
  FinishPackage(package);
  if (package.failed || !temp.MoveTo(packageName)) {
    Print("Can't write ", packageName, " !\n");
    return kExitCantWrite;
  }
  Print("Done.\n");
  if (package.leftOut == 0) return kExitDone;
  PrintLeftOut(package.leftOut);
  return kExitLeftOut;
}
