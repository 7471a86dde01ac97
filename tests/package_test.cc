// End-to-end tests of running packages built by trz2exe: options, listing,
// installation with its console text, files on disk and exit codes.
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

// Runs whole packages in scratch folders and compares exit code, console text, standard output and
// files with what each situation calls for. Upgrade makes the OLD and NEW data of a module,
// PackageFolder builds and runs the package, and ModuleLine, Patching, Renaming and kProgress are
// joined in the order in which the installer prints them. Console text and standard output are
// checked apart, since the progress marks go to the latter. Exit code 1 means that the last module
// was installed, while 0 belongs to usage and listing.
const std::string kBanner = kInstallerBanner;
const std::string kUsage =
    "\r\nUsage:\r\n"
    "This program is an auto-installing patch, just type the\r\n"
    "name of this file to install the patches it contains.\r\n"
    "Use -V switch to view contents of this archive.\r\n"
    "Use -P<pwd> to install password protected modules.\r\n";
// The scale without its marks, which arrive on standard output; the carriage return lets the
// second text overwrite the first on screen.
const std::string kProgress =
    "Working: 0% |     +     | 100%\rWorking: 0% |\r\n";

// Counts modules from 1. The leading line break puts an empty line before each module's text.
std::string ModuleLine(int i, int n) {
  return "\r\nModule #" + std::to_string(i) + " of " + std::to_string(n) + "\r\n";
}
std::string Patching(const std::string& name) { return "Patching " + name + "...\r\n"; }
std::string Renaming(const std::string& from, const std::string& to) {
  return "Renaming: " + from + " to " + to + "\r\n";
}

// A module from OLD `oldName` to NEW `newName`, whose NEW file has `size`
// bytes: equal runs, a changed byte and, when long enough, fresh bytes.
ModuleFixture Upgrade(const std::string& oldName, const std::string& newName,
                   size_t size, uint32_t seed) {
  ModuleFixture fixture;
  fixture.oldName = oldName;
  fixture.newName = newName;
  // OLD is eight bytes longer than NEW, so the two differ in size as well as in contents.
  fixture.oldData = Pattern(size + 8, seed);
  fixture.newData.assign(fixture.oldData.begin(), fixture.oldData.begin() + size);
  // An XOR with a nonzero value is sure to change the byte. size must be at least 1, or there is
  // no byte to change.
  fixture.newData[size / 2] ^= 0x5A;
  // The fresh bytes fill 32 to 47, the whole third block of 16, so NEW needs at least 48 bytes.
  if (size >= 48) {
    Bytes fresh = Pattern(16, seed + 1000);
    std::copy(fresh.begin(), fresh.end(), fixture.newData.begin() + 32);
  }
  return fixture;
}

// Contents and modification times of every file in a folder.
std::map<std::string, std::pair<Bytes, int64_t>> Snapshot(const std::string& dir) {
  std::map<std::string, std::pair<Bytes, int64_t>> files;
  for (const std::string& name : ListFolder(dir)) {
    struct stat st;
    std::string path = dir + "/" + name;
    // Skips subfolders and anything else that is not a regular file. Access times are left out, as
    // reading the contents here may change them.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[name] = {ReadFile(path), ModifyTime(path)};
  }
  return files;
}

// Whatever the options lead to here, the folder must stay as it was, with no mark on standard
// output.
TEST(PackageTest, OptionsChooseUsageListingOrInstallation) {
  ModuleFixture fixture = Upgrade("APP.EXE", "APP.EXE", 64, 1);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  w.Put("APP.EXE", fixture.oldData);
  const std::string listing = "#01-APP.EXE=>APP.EXE \r\n";
  // The pairs fix how arguments combine. Help and unknown arguments settle the outcome at the
  // first one met: "-? -x" exits with 0, "-x -?" with 100. -V lets the reading go on, so a later
  // "-?" or a stray file name still overrides it. Letters after -V are ignored, and a lone "-"
  // counts as unknown.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {{"-?"}, 0, kUsage},        {{"-H"}, 0, kUsage},
      {{"-h"}, 0, kUsage},        {{"-V"}, 0, listing},
      {{"-v"}, 0, listing},       {{"-L"}, 0, listing},
      {{"-l"}, 0, listing},       {{"-Vxyz"}, 0, listing},
      {{"-V", "-?"}, 0, kUsage},  {{"-?", "-x"}, 0, kUsage},
      {{"-x", "-?"}, 100, kUsage}, {{"-x"}, 100, kUsage},
      {{"-"}, 100, kUsage},       {{"APP.EXE"}, 100, kUsage},
      {{"-V", "APP.EXE"}, 100, kUsage},
  };
  for (const Case& c : cases) {
    // Reads args[0] unchecked, so every case needs at least one argument.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = w.RunPackage(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(AfterBanner(r.console), c.text);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListFolder(w.path()), (std::vector<std::string>{"APP.EXE", "patch", "src"}));
    EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.oldData);
  }
}

TEST(PackageTest, PasswordOptionUnlocksProtectedModulesAndTheLastOneCounts) {
  // A later -P replaces an earlier one, even with nothing: "-Psecret -P" ends with an empty
  // password and is refused. "-Psecre" shows that a matching beginning is not enough. A module
  // without a password installs whatever -P says, and kFlagAltKey must work with and without a
  // password.
  struct Case {
    std::string modulePassword;
    uint8_t flags;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"secret", 0, {}, 12},
      {"secret", 0, {"-Psecret"}, 1},
      {"secret", 0, {"-Pwrong", "-Psecret"}, 1},
      {"secret", 0, {"-Psecret", "-Pwrong"}, 12},
      {"secret", 0, {"-Psecret", "-P"}, 12},
      {"secret", 0, {"-Psecre"}, 12},
      {"secret", kFlagAltKey, {"-Psecret"}, 1},
      {"", 0, {"-Pjunk"}, 1},
      {"", kFlagAltKey, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulePassword + " " + std::to_string(c.flags) + " " +
                 (c.args.empty() ? "" : c.args.back()));
    ModuleFixture fixture = Upgrade("APP.EXE", "APP.EXE", 200, 2);
    fixture.password = c.modulePassword;
    fixture.flags = c.flags;
    PackageFolder w(std::vector<ModuleFixture>{fixture});
    w.Put("APP.EXE", fixture.oldData);
    RunResult r = w.RunPackage(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The refusal comes before the "Patching" line and before any rename, so the expected text
    // goes straight from the module line to the message.
    if (c.exitCode == 12) {
      EXPECT_EQ(AfterBanner(r.console), ModuleLine(1, 1) + "Wrong password!\r\n");
      EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.oldData);
      EXPECT_FALSE(Exists(w / "APP.OLD"));
    } else {
      EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
    }
  }
}

// 127 modules fill every directory entry except the last, which holds the count. No OLD file is
// put in the folder, since a listing has to work without them.
TEST(PackageTest, ListingNumbersEveryModuleAndMarksProtectedOnes) {
  std::vector<ModuleFixture> fixtures;
  std::string expected;
  for (int k = 1; k <= 127; ++k) {
    char oldName[16], newName[16], number[8];
    std::snprintf(oldName, sizeof oldName, "F%03d.DAT", k);
    std::snprintf(newName, sizeof newName, "F%03d.NEW", k);
    // %02d pads to two digits and lets longer numbers grow: #09-, #10-, #100-. The longest,
    // "#127-", takes 6 bytes with its NUL and fits in the 8.
    std::snprintf(number, sizeof number, "#%02d-", k);
    ModuleFixture fixture = Upgrade(oldName, newName, 20, static_cast<uint32_t>(k));
    // Protects one module with a padded number and one with three digits.
    if (k == 2 || k == 100) fixture.password = "pw";
    fixtures.push_back(fixture);
    // The space after the NEW name is printed for unprotected modules too, where it ends the line.
    expected += std::string(number) + oldName + "=>" + newName + " " +
                (fixture.password.empty() ? "" : "*PWD*") + "\r\n";
  }
  // These two check the expected text itself, so that a slip in the loop above cannot pass as a
  // correct listing.
  ASSERT_NE(expected.find("#09-F009.DAT=>F009.NEW \r\n#10-"), std::string::npos);
  ASSERT_NE(expected.find("#100-F100.DAT=>F100.NEW *PWD*\r\n"), std::string::npos);
  PackageFolder w(fixtures);
  RunResult r = w.RunPackage({"-V"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.console), expected);
  EXPECT_EQ(ListFolder(w.path()), (std::vector<std::string>{"patch", "src"}));
}

// Covers two upgrades in place and one under a new name in a single package, then runs it again
// over its own result.
TEST(PackageTest, InstallsEveryModuleAndASecondRunChangesNothing) {
  ModuleFixture app = Upgrade("APP.EXE", "APP.EXE", 11 * 16, 1);  // 11 blocks
  app.comment = "Fixes the colours";
  // 235 bytes make 14 full blocks and one of 11 bytes. OLD and NEW names differ, so BASE.DAT must
  // survive and no rename is expected.
  ModuleFixture data = Upgrade("BASE.DAT", "DATA.NEW", 15 * 16 - 5, 2);  // 15
  ModuleFixture lib = Upgrade("LIB.DLL", "LIB.DLL", 9, 3);  // 1 block
  // Access and modification times differ from each other, so swapping the two would be noticed.
  lib.accessTime = 1500000000;
  lib.modifyTime = 1400000000;
  PackageFolder w(std::vector<ModuleFixture>{app, data, lib});
  w.Put("APP.EXE", app.oldData);
  w.Put("BASE.DAT", data.oldData);
  w.Put("LIB.DLL", lib.oldData);
  // Gives the OLD files times of their own, which the checks below expect to find on the backups.
  SetTimes(w / "APP.EXE", 1200000000, 1250000000);
  SetTimes(w / "LIB.DLL", 1210000000, 1260000000);

  RunResult r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.console),
            ModuleLine(1, 3) + Patching("APP.EXE") + "Fixes the colours\r\n" +
                Renaming("APP.EXE", "APP.OLD") + kProgress +
                ModuleLine(2, 3) + Patching("DATA.NEW") + kProgress +
                ModuleLine(3, 3) + Patching("LIB.DLL") +
                Renaming("LIB.DLL", "LIB.OLD") + kProgress);
  // The marks of the three modules follow one another without a separator: 11 + 15 + 1 = 27.
  EXPECT_EQ(r.out, std::string(11 + 15 + 1, '#'));
  // Times before contents: reading a file may move its access time.
  EXPECT_EQ(ModifyTime(w / "APP.EXE"), app.modifyTime);
  EXPECT_EQ(AccessTime(w / "APP.EXE"), app.accessTime);
  EXPECT_EQ(ModifyTime(w / "LIB.DLL"), lib.modifyTime);
  EXPECT_EQ(AccessTime(w / "LIB.DLL"), lib.accessTime);
  EXPECT_EQ(ModifyTime(w / "DATA.NEW"), data.modifyTime);
  // The backup has the modification time set on APP.EXE before the run, not the one stored in the
  // module.
  EXPECT_EQ(ModifyTime(w / "APP.OLD"), 1250000000);
  EXPECT_EQ(ModifyTime(w / "LIB.OLD"), 1260000000);
  EXPECT_EQ(ListFolder(w.path()),
            (std::vector<std::string>{"APP.EXE", "APP.OLD", "BASE.DAT", "DATA.NEW",
                                      "LIB.DLL", "LIB.OLD", "patch", "src"}));
  EXPECT_EQ(ReadFile(w / "APP.EXE"), app.newData);
  EXPECT_EQ(ReadFile(w / "APP.OLD"), app.oldData);
  EXPECT_EQ(ReadFile(w / "DATA.NEW"), data.newData);
  EXPECT_EQ(ReadFile(w / "BASE.DAT"), data.oldData);
  EXPECT_EQ(ReadFile(w / "LIB.DLL"), lib.newData);
  EXPECT_EQ(ReadFile(w / "LIB.OLD"), lib.oldData);

  // Taken after the checks above, so it records the finished installation that the second run has
  // to leave alone.
  auto before = Snapshot(w.path());
  r = w.RunPackage();
  // Code 11 comes from the last module; the console text shows that the other two were found
  // patched as well.
  EXPECT_EQ(r.exitCode, 11);
  const std::string done = "NEW file was already patched!\r\n";
  EXPECT_EQ(AfterBanner(r.console),
            ModuleLine(1, 3) + Patching("APP.EXE") + done + ModuleLine(2, 3) +
                Patching("DATA.NEW") + done + ModuleLine(3, 3) +
                Patching("LIB.DLL") + done);
  EXPECT_EQ(r.out, "");
  // Equal snapshots rule out a further backup as well as a file rewritten with the same contents
  // but a new modification time.
  EXPECT_EQ(Snapshot(w.path()), before);
}

TEST(PackageTest, ProgressMarksFollowTheBlockCount) {
  // Up to 15 blocks there is one mark for each block. 21 blocks give 11 marks, as many as marking
  // every second block from the first would: 0, 2, and so on to 20.
  struct Case {
    size_t blocks;
    size_t marks;
  } cases[] = {{1, 1}, {11, 11}, {15, 15}, {21, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    // Three bytes short of full blocks, so the last one is partial and must still count: 21 blocks
    // are 333 bytes, with 13 in the last.
    ModuleFixture fixture = Upgrade("APP.EXE", "APP.EXE", c.blocks * 16 - 3, 4);
    PackageFolder w(std::vector<ModuleFixture>{fixture});
    w.Put("APP.EXE", fixture.oldData);
    RunResult r = w.RunPackage();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string(c.marks, '#'));
    EXPECT_TRUE(EndsWith(r.console, kProgress));
  }
}

TEST(PackageTest, MarksGoToRedirectedOutputAndTheScaleToTheConsole) {
  ModuleFixture fixture = Upgrade("APP.EXE", "APP.EXE", 11 * 16, 5);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  w.Put("APP.EXE", fixture.oldData);
  // The shell sends the standard output of the package to a file, so r.out stays empty while the
  // scale still reaches the console. The :: avoids the Run member of the googletest base class.
  RunResult r = ::Run({"/bin/sh", "-c", "./patch > log"}, w.path(), 10);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(w / "log"), ToBytes(std::string(11, '#')));
  EXPECT_TRUE(EndsWith(r.console, Renaming("APP.EXE", "APP.OLD") + kProgress));
}

// Failures of earlier modules show up in the console text but not in the exit code: with the first
// two OLD files missing, the third module still makes it 1.
TEST(PackageTest, ExitCodeIsThatOfTheLastModule) {
  struct Case {
    bool missing[3];  // the module's OLD file is absent
    bool lastProtected;
    int exitCode;
  } cases[] = {
      {{false, false, false}, false, 1}, {{false, true, false}, false, 1},
      {{true, true, false}, false, 1},   {{false, false, true}, false, 7},
      {{false, false, false}, true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.missing[0]) + std::to_string(c.missing[1]) +
                 std::to_string(c.missing[2]) + std::to_string(c.lastProtected));
    std::vector<ModuleFixture> fixtures;
    for (int k = 0; k < 3; ++k) {
      std::string stem = std::string(1, static_cast<char>('A' + k));
      // Module 0 turns A.1 into A.2, module 1 B.1 into B.2, and so on. With different names, the
      // presence of the NEW file alone tells whether a module was installed.
      fixtures.push_back(Upgrade(stem + ".1", stem + ".2", 40, static_cast<uint32_t>(k)));
    }
    if (c.lastProtected) fixtures[2].password = "pw";
    PackageFolder w(fixtures);
    for (int k = 0; k < 3; ++k)
      if (!c.missing[k]) w.Put(fixtures[k].oldName, fixtures[k].oldData);
    RunResult r = w.RunPackage();
    EXPECT_EQ(r.exitCode, c.exitCode);
    for (int k = 0; k < 3; ++k) {
      // A module installs if its OLD file is there and it is not the protected last one, for which
      // no password is given.
      bool installed = !c.missing[k] && !(k == 2 && c.lastProtected);
      EXPECT_EQ(Exists(w / fixtures[k].newName), installed) << k;
      if (installed) {
        EXPECT_EQ(ReadFile(w / fixtures[k].newName), fixtures[k].newData) << k;
      }
    }
    std::string missingText = "Can't open OLD file !\r\n";
    // The message must follow the second module's own lines exactly when its OLD file is missing,
    // so the search result is compared with the flag in both directions.
    EXPECT_EQ(r.console.find(ModuleLine(2, 3) + Patching("B.2") + missingText) !=
                  std::string::npos,
              c.missing[1]);
  }
}

TEST(PackageTest, FailedChecksLeaveTheTargetAlone) {
  struct Case {
    std::string name;
    // existing names the file put in place before the run; empty means none. The folder "nodir" is
    // not created, which is why the NEW file in it cannot be.
    std::string oldName, newName, existing;
    bool existingIsOld;  // else it holds unrelated bytes
    int exitCode;
    std::string message;
  } cases[] = {
      {"wrong OLD", "APP.EXE", "APP.EXE", "APP.EXE", false, 6, "Incorrect OLD file !"},
      {"missing OLD", "GONE.EXE", "APP.NEW", "", false, 7, "Can't open OLD file !"},
      {"uncreatable NEW", "APP.EXE", "nodir/APP.EXE", "APP.EXE", true, 8,
       "Can't create NEW file !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleFixture fixture = Upgrade(c.oldName, c.newName, 100, 6);
    PackageFolder w(std::vector<ModuleFixture>{fixture});
    // The unrelated bytes differ from OLD in size too, 100 against 108.
    Bytes existing = c.existingIsOld ? fixture.oldData : Pattern(100, 99);
    if (!c.existing.empty()) w.Put(c.existing, existing);
    RunResult r = w.RunPackage();
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string text = AfterBanner(r.console);
    // rfind limited to position 0 tests whether the text starts with these lines.
    EXPECT_EQ(text.rfind(ModuleLine(1, 1) + Patching(c.newName), 0), 0u) << text;
    EXPECT_TRUE(EndsWith(text, c.message + "\r\n")) << text;
    EXPECT_EQ(r.out, "");
    if (!c.existing.empty()) {
      EXPECT_EQ(ReadFile(w / c.existing), existing);
    }
    // No NEW file may appear, unless its name is that of the file put there beforehand, whose
    // contents were checked just above.
    EXPECT_FALSE(Exists(w / fixture.newName) && c.existing != fixture.newName);
  }
}

// With APP.OLD taken, the backup moves on to APP.O0 and the earlier backup keeps its contents.
TEST(PackageTest, AnExistingBackupIsNotOverwritten) {
  ModuleFixture fixture = Upgrade("APP.EXE", "APP.EXE", 100, 7);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  Bytes earlier = Pattern(30, 70);
  w.Put("APP.EXE", fixture.oldData);
  w.Put("APP.OLD", earlier);
  RunResult r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find(Renaming("APP.EXE", "APP.O0")), std::string::npos);
  EXPECT_EQ(ReadFile(w / "APP.OLD"), earlier);
  EXPECT_EQ(ReadFile(w / "APP.O0"), fixture.oldData);
  EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
}

// OLD and NEW names differ here, so the file in the way is what gets renamed, while BASE.DAT is
// read and left in place.
TEST(PackageTest, AnUnrelatedFileUnderTheNewNameIsKept) {
  ModuleFixture fixture = Upgrade("BASE.DAT", "APP.EXE", 100, 8);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  Bytes unrelated = Pattern(50, 80);
  w.Put("BASE.DAT", fixture.oldData);
  w.Put("APP.EXE", unrelated);
  RunResult r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find(Renaming("APP.EXE", "APP.OLD")), std::string::npos);
  EXPECT_EQ(ReadFile(w / "APP.OLD"), unrelated);
  EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
  EXPECT_EQ(ReadFile(w / "BASE.DAT"), fixture.oldData);
}

TEST(PackageTest, StoredNamesFindFilesWithoutCaseAndBackslashSeparates) {
  // The installed file keeps the spelling found on disk. The backup takes its folder from the disk
  // but its own name from the module: "Sub/Deep\game.exe", found as SUB/deep/GAME.exe, is backed
  // up as SUB/deep/game.OLD.
  struct Case {
    std::string stored;    // OLD and NEW name in the module
    std::string existing;  // the file on disk
    std::string backup;    // where its backup lands
  } cases[] = {
      {"GAME.EXE", "game.exe", "GAME.OLD"},
      {"SUB\\GAME.EXE", "sub/GAME.EXE", "sub/GAME.OLD"},
      {"SUB\\GAME.EXE", "sub/game.exe", "sub/GAME.OLD"},
      {"Sub/Deep\\game.exe", "SUB/deep/GAME.exe", "SUB/deep/game.OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " " + c.existing);
    ModuleFixture fixture = Upgrade(c.stored, c.stored, 100, 9);
    PackageFolder w(std::vector<ModuleFixture>{fixture});
    // mkdir makes one level at a time, so the folders are made from the outside in: for
    // SUB/deep/GAME.exe first SUB, then SUB/deep.
    for (size_t slash = c.existing.find('/'); slash != std::string::npos;
         slash = c.existing.find('/', slash + 1))
      mkdir((w / c.existing.substr(0, slash)).c_str(), 0755);
    w.Put(c.existing, fixture.oldData);
    RunResult r = w.RunPackage();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.console.find(Patching(c.stored)), std::string::npos);
    EXPECT_EQ(ReadFile(w / c.existing), fixture.newData);
    EXPECT_EQ(ReadFile(w / c.backup), fixture.oldData);
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, which leaves folder empty and
    // base the whole name.
    std::string folder = c.existing.substr(0, c.existing.rfind('/') + 1);
    std::string base = c.existing.substr(folder.size());
    std::string backupBase = c.backup.substr(c.backup.rfind('/') + 1);
    // A subfolder must hold just these two files; the package folder also has its own patch and
    // src. Sorting matches the order of ListFolder, in which capitals come before small letters.
    std::vector<std::string> expected = {backupBase, base};
    if (folder.empty()) expected.insert(expected.end(), {"patch", "src"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(w / folder), expected);
  }
}

// The stored name is cut at its first dot, which here belongs to the folder: "V1.2\GAME.EXE"
// becomes "V1.OLD", and the backup lands outside v1.2.
TEST(PackageTest, BackupNameEndsAtTheFirstDotEvenInADirectory) {
  ModuleFixture fixture = Upgrade("V1.2\\GAME.EXE", "V1.2\\GAME.EXE", 100, 9);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  mkdir((w / "v1.2").c_str(), 0755);
  w.Put("v1.2/game.exe", fixture.oldData);
  RunResult r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find("Renaming: V1.2\\GAME.EXE to V1.OLD\r\n"),
            std::string::npos) << r.console;
  EXPECT_EQ(ReadFile(w / "v1.2/game.exe"), fixture.newData);
  EXPECT_EQ(ReadFile(w / "V1.OLD"), fixture.oldData);
}

// A package reads its modules from its own file, so it has to find that file however it was
// started.
TEST(PackageTest, PackageFindsItselfThroughASymlinkAndThroughPath) {
  ModuleFixture fixture = Upgrade("APP.EXE", "APP.EXE", 100, 10);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  ScratchDir other;
  // Link and working folder are kept apart from the package, so looking in the current folder
  // would not find it.
  mkdir((other / "bin").c_str(), 0755);
  mkdir((other / "work").c_str(), 0755);
  ASSERT_EQ(symlink((w / "patch").c_str(), (other / "bin/update").c_str()), 0);
  struct Case {
    std::string name;
    // env sets PATH and then starts plain "patch", so the name the program is given has no folder
    // in it.
    std::vector<std::string> argv;
  } cases[] = {
      {"symlink", {other / "bin/update"}},
      {"PATH", {"/usr/bin/env", "PATH=" + w.path(), "patch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(other / "work/APP.EXE", fixture.oldData);
    // Removes the backup of the previous case, which would otherwise push the next one to APP.O0.
    // On the first pass there is nothing to remove.
    unlink((other / "work/APP.OLD").c_str());
    RunResult r = ::Run(c.argv, other / "work", 10);
    EXPECT_EQ(r.exitCode, 1) << r.console;
    EXPECT_EQ(ReadFile(other / "work/APP.EXE"), fixture.newData);
    EXPECT_EQ(ReadFile(other / "work/APP.OLD"), fixture.oldData);
  }
}

}  // namespace
