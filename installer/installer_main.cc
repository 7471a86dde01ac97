// The installer's driver. Exit codes: 0 usage or listing, 1 the last module
// installed, 2-12 the last module's result, 100 bad option, 101 a package
// that cannot be opened or whose directory fails its test, 129/130/143 the
// user stopped the run (the file being patched keeps what it held).
#include "installer/installer_main.h"

#include "common/bytes.h"
#include "common/module_format.h"
#include "common/package_layout.h"
#include "common/text.h"
#include "installer/module_installer.h"
#include "platform/file_guard.h"
#include "platform/platform.h"

namespace {

const int kExitUsage = 0;
const int kExitInstalled = 1;
const int kExitBadOption = 100;
const int kExitBadPackage = 101;

void SayNumber(uint32_t value) {
  char text[12] = "";
  TextAppendDecimal(text, sizeof text, value);
  Say(text);
}

void Banner() {
  Say("\r\nTRZ SPU V" TRZ_VERSION_TEXT " - TRZ Self Patch Utility (");
  Say(PlatformName());
  Say(")\r\n");
  Say("Every file is checked by CRC-32 before and after it is patched.\r\n");
  StdoutFlush();
}

void Usage() {
  Say("\r\nUsage:\r\n");
  Say("This program is an auto-installing patch, just type the\r\n");
  Say("name of this file to install the patches it contains.\r\n");
  Say("Use -V switch to view contents of this archive.\r\n");
  Say("Use -P<pwd> to install password protected modules.\r\n");
  StdoutFlush();
}

// Reads the module directory of the package. Returns the module count, 0
// when the directory is missing or fails its test.
uint32_t ReadDirectory(PlatformFile* package, uint32_t* offsets) {
  uint8_t raw[kDirectorySize];
  if (!FileSeekEnd(package, kDirectorySize) ||
      FileRead(package, raw, kDirectorySize) != kDirectorySize)
    return 0;
  for (uint32_t i = 0; i < kDirectoryEntries; ++i)
    offsets[i] = LoadLe32(raw + 4 * i);
  return DirectoryModuleCount(offsets[kCountEntryIndex]);
}

void ListModule(ModuleInstaller& module, const char* packagePath,
                uint32_t number) {
  ResultCode summary = module.ReadSummary(packagePath);
  Say("#");
  if (number < 10) Say("0");
  SayNumber(number);
  Say("-");
  if (summary == kResultOk) {
    Say(module.oldName);
    Say("=>");
    Say(module.newName);
    Say(" ");
    if (module.hasPassword) Say("*PWD*");
  } else {
    module.resultCode = summary;
    Say(module.ResultMessage());
  }
  Say("\r\n");
  StdoutFlush();
}

// Ends a run the user stopped. Returns the exit code `stop`.
int Stopped(int stop) {
  Say("\r\nStopped: the file being patched keeps what it held.\r\n");
  StdoutFlush();
  return stop;
}

}  // namespace

int InstallerMain(int argc, char** argv) {
  char password[kMaxPassword + 2] = "";
  bool list = false;

  InterruptsCatch();
  Banner();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      Usage();
      return kExitBadOption;
    }
    switch (arg[1]) {
      case '?': case 'H': case 'h':
        Usage();
        return kExitUsage;
      case 'V': case 'v': case 'L': case 'l':
        list = true;
        break;
      case 'P': case 'p':
        TextCopy(password, sizeof password, arg + 2);
        break;
      default:
        Usage();
        return kExitBadOption;
    }
  }

  const char* argv0 = argc > 0 && argv[0] ? argv[0] : "";
  char packagePath[kPathBufferSize];
  if (!ProgramPath(argv0, packagePath, sizeof packagePath))
    TextCopy(packagePath, sizeof packagePath, argv0);
  PlatformFile* package = FileOpenRead(packagePath);
  if (!package) {
    Say("Can't open ");
    Say(packagePath);
    Say(" !\r\n");
    return kExitBadPackage;
  }
  uint32_t offsets[kDirectoryEntries];
  uint32_t count = ReadDirectory(package, offsets);
#ifdef TRZ_SMALL_CODE
  // Memory is tight: the stream's buffer goes back for the install's own.
  FileClose(package);
  package = nullptr;
#else
  // The stream stays open for every module's header and texts.
  FileGuard packageGuard(package);
#endif
  if (count == 0) {
    Say("Internal error: file corrupted!\r\n");
    return kExitBadPackage;
  }

  int exitCode = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (int stop = Interrupted()) return Stopped(stop);
    ModuleInstaller module;
    module.SetPackage(package);
    module.SetPassword(password);
    module.SetModuleOffset(offsets[i]);
    module.SetAnnounce(1);
    if (list) {
      ListModule(module, packagePath, i + 1);
      continue;
    }
    Say("\r\nModule #");
    SayNumber(i + 1);
    Say(" of ");
    SayNumber(count);
    Say("\r\n");
    StdoutFlush();
    char oldSlot[kNameSlotSize] = "";
    char newSlot[kNameSlotSize] = "";
    ResultCode result = module.InstallModule(packagePath, oldSlot, newSlot);
    if (int stop = Interrupted()) return Stopped(stop);
    if (result == kResultOk) {
      exitCode = kExitInstalled;
    } else {
      exitCode = result;
      Say(module.ResultMessage());
      Say("\r\n");
      StdoutFlush();
    }
  }
  return exitCode;
}
