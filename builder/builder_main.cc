// The package builder's driver and its module search.
#include "builder/builder_main.h"

#include "builder/installer_image.h"
#include "common/bytes.h"
#include "common/module_format.h"
#include "common/package_layout.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

const int kExitDone = 0;
const int kExitCantWrite = 1;
const int kExitUsage = 100;

void Print(const char* a, const char* b = "", const char* c = "") {
  StdoutWrite(a, TextLength(a));
  StdoutWrite(b, TextLength(b));
  StdoutWrite(c, TextLength(c));
}

// The package being written: its length so far, and whether every write
// went through.
struct Package {
  PlatformFile* file;
  uint32_t length;
  bool failed;
  uint32_t offsets[kDirectoryEntries];
  uint32_t count;

  void Write(const void* data, uint32_t size) {
    if (failed) return;
    if (size > 0xFFFFFFFFu - length || FileWrite(file, data, size) != size)
      failed = true;
    else
      length += size;
  }
};

// Returns the argument up to and including its last path separator.
void PathPrefix(const char* argument, char* prefix, uint32_t size) {
  TextCopy(prefix, size, argument);
  uint32_t n = TextLength(prefix);
  while (n > 0 && !IsPathSeparator(prefix[n - 1])) prefix[--n] = 0;
}

// Tests a candidate's header and, when it is a module, appends it whole.
void AddCandidate(Package& package, const char* path) {
  Print("- Adding: ", path, "\n");
  PlatformFile* file = FileOpenRead(path);
  if (!file) {
    Print("   Can't open ", path, " !\n");
    return;
  }
  uint8_t header[kModuleHeaderSize];
  bool complete = FileRead(file, header, sizeof header) == sizeof header;
  if (!complete || !MagicMatches(header + kOffMagic, false)) {
    Print("   Invalid TRZ file!\n");
  } else if (!VersionMatches(header + kOffVersion)) {
    Print("   Invalid TRZ version!\n");
  } else if (FileSeek(file, 0)) {
    package.offsets[package.count++] = package.length;
    static uint8_t buffer[4096];
    for (uint32_t got; (got = FileRead(file, buffer, sizeof buffer)) > 0;)
      package.Write(buffer, got);
  }
  FileClose(file);
}

// Adds every file that `argument` names or matches, while room is left.
void AddArgument(Package& package, const char* argument) {
  char prefix[kPathBufferSize];
  PathPrefix(argument, prefix, sizeof prefix);
  PlatformSearch* search = SearchOpen(argument);
  const char* name;
  while (!package.failed && package.count < kMaxModules && search &&
         (name = SearchNext(search)) != nullptr) {
    char path[kPathBufferSize];
    TextCopy(path, sizeof path, prefix);
    if (!TextAppend(path, sizeof path, name)) {
      Print("- Adding: ", path, "\n");
      Print("   Can't open ", path, " !\n");
      continue;
    }
    AddCandidate(package, path);
  }
  SearchClose(search);
}

// Writes the padding and the directory, and closes the package. Returns
// false when any write to it failed.
bool FinishPackage(Package& package) {
  static const uint8_t zeros[kPackageAlignment] = {};
  package.Write(zeros, PaddingLength(package.length));
  package.offsets[kCountEntryIndex] = CountEntry(package.count);
  uint8_t directory[kDirectorySize];
  for (uint32_t i = 0; i < kDirectoryEntries; ++i)
    StoreLe32(directory + 4 * i, package.offsets[i]);
  package.Write(directory, sizeof directory);
  bool closed = FileClose(package.file);
  return closed && !package.failed;
}

void Usage() {
  Print("\nUsage:\n");
  Print("         TRZ2EXE <trz_file> [<trz_file>....] <exe_file>\n");
}

// Names the targets, the default first.
void PrintTargets() {
  Print("\nOptions, before the files:\n");
  Print("         --target=<name>  platform of the package:");
  for (uint32_t i = 0; i < kInstallerImageCount; ++i)
    Print(" ", kInstallerImages[i].target, i == 0 ? " (default)" : "");
  Print("\n         --help           this text\n");
}

// Returns the image for the target `name`, or null when none is carried.
const InstallerImage* FindImage(const char* name) {
  for (uint32_t i = 0; i < kInstallerImageCount; ++i)
    if (TextEqual(name, kInstallerImages[i].target)) return &kInstallerImages[i];
  return nullptr;
}

}  // namespace

int BuilderMain(int argc, char** argv) {
  Package package = {};
  Print("\nTRZ2EXE  V" TRZ_VERSION_TEXT " - TRZ to EXE converter (",
        PlatformName(), ")\n");
  const InstallerImage* image = &kInstallerImages[0];
  const char kTarget[] = "--target=";
  const uint32_t kTargetLength = sizeof kTarget - 1;
  // The options come first; argv then moves past them.
  while (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') {
    const char* arg = argv[1];
    if (TextEqual(arg, "--help")) {
      Usage();
      PrintTargets();
      StdoutFlush();
      return kExitDone;
    }
    char option[sizeof kTarget];
    TextCopy(option, sizeof option, arg);
    if (!TextEqual(option, kTarget)) break;
    image = FindImage(arg + kTargetLength);
    if (!image) {
      Print("Unknown target ", arg + kTargetLength, " !\n");
      PrintTargets();
      StdoutFlush();
      return kExitUsage;
    }
    --argc;
    ++argv;
  }
  if (argc < 3) {
    Usage();
    StdoutFlush();
    return kExitUsage;
  }

  const char* packageName = argv[argc - 1];
  package.file = FileCreate(packageName, true);
  if (!package.file) {
    Print("Can't create ", packageName, " !\n");
    return kExitCantWrite;
  }
  package.Write(image->bytes, image->size);
  for (int i = 1; i < argc - 1; ++i) AddArgument(package, argv[i]);

  if (package.count == 0 && !package.failed) {
    FileClose(package.file);
    FileDelete(packageName);
    Print("No files found!\n");
    return kExitUsage;
  }
  if (!FinishPackage(package)) {
    FileDelete(packageName);
    Print("Can't write ", packageName, " !\n");
    return kExitCantWrite;
  }
  Print("Done.\n");
  return kExitDone;
}
