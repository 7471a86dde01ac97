// trzdiff as a program: modules it writes, packed by the real trz2exe and
// installed by the package, rebuild NEW exactly; its options, errors and
// the folder mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "common/crc32.h"
#include "common/module_format.h"
#include "tests/support.h"
#include "tools/test_pairs.h"

namespace {

// Takes the arguments by value so the program's path can go in front of them, as Run expects the
// whole command line.
RunResult Diff(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), BuiltProgram("trzdiff"));
  return Run(args, cwd);
}

// Packs `modules`, runs the package in `installDir` with `packageArgs` and
// returns its run.
RunResult PackAndInstall(const std::vector<std::string>& modules,
                         const ScratchDir& dir, const std::string& installDir,
                         const std::vector<std::string>& packageArgs) {
  // The check is EXPECT because gtest's ASSERT macros return without a value and so cannot be used
  // in a function that returns one. A failed pack is therefore reported, and the run below is
  // still attempted.
  RunResult packed = Pack(modules, dir / "patch", dir.path());
  EXPECT_EQ(packed.exitCode, 0) << packed.out;
  std::vector<std::string> argv = {dir / "patch"};
  argv.insert(argv.end(), packageArgs.begin(), packageArgs.end());
  // The working folder decides what gets patched: the modules carry names such as APP.EXE or
  // bin\TOOL.EXE, and the tests expect those files to change under `installDir`.
  return Run(argv, installDir);
}

// One row of the installation test. A zero `newSize` has two meanings, told apart by `oldSize`:
// above 1000 it asks for an edited pair, otherwise for a truly empty new file.
struct PropertyCase {
  const char* name;
  uint32_t oldSize;     // 0 and 1 test the smallest files
  uint32_t newSize;     // used when the pair is not made by edits
  // Text, since it is appended unchanged to --block-size= and may be "auto" as well as a number.
  const char* blockSize;
  bool password;
  bool scramble;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Keeping only the
// values 0 to 3 makes repeated sequences common even in a few hundred bytes. Size 0 yields an
// empty file.
Bytes RandomBytes(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 4);
  return data;
}

// Many pairs, each through trzdiff, trz2exe and the package's installation.
TEST(TrzdiffPackage, InstallsEveryModuleToTheExactNewFile) {
  const PropertyCase cases[] = {
      {"edits, auto", 6000, 0, "auto", false, false},
      {"edits, block 1", 3000, 0, "1", false, false},
      {"edits, block 3", 3000, 0, "3", true, false},
      {"edits, block 8", 8000, 0, "8", false, true},
      {"edits, block 16", 8000, 0, "16", true, true},
      {"edits, block 64", 9000, 0, "64", false, false},
      {"edits, block 256", 12000, 0, "256", true, false},
      {"edits, block 1024", 30000, 0, "1024", false, true},
      {"edits, block 1000", 30000, 0, "1000", false, false},
      {"empty to bytes", 0, 300, "auto", false, false},
      {"bytes to empty", 300, 0, "auto", true, true},
      {"one byte to one byte", 1, 1, "auto", false, false},
      {"one byte to bytes", 1, 700, "16", false, true},
      {"bytes to one byte", 700, 1, "auto", false, false},
      {"empty to one byte", 0, 1, "auto", true, false},
  };
  uint32_t seed = 1;
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TestPair pair;
    // {6000, 0} goes to MakeTestPair, while {300, 0} fails the second condition and becomes 300
    // random bytes against an empty file.
    if (c.newSize == 0 && c.oldSize > 1000) {
      pair = MakeTestPair(seed, c.oldSize);
    } else {
      pair.oldData = RandomBytes(c.oldSize, seed);
      pair.newData = RandomBytes(c.newSize, seed + 100);
    }
    ++seed;
    // With four possible values, two one-byte files can easily match. RandomBytes cannot produce
    // 9, and the extra byte also changes the length, so the pair is certain to differ.
    if (pair.oldData == pair.newData) pair.newData.push_back(9);
    mkdir((dir / "old").c_str(), 0755);
    mkdir((dir / "new").c_str(), 0755);
    mkdir((dir / "site").c_str(), 0755);
    WriteFile(dir / "old/APP.EXE", pair.oldData);
    WriteFile(dir / "new/APP.EXE", pair.newData);
    // The package patches this copy, which must start out identical to the old file the module was
    // made from.
    WriteFile(dir / "site/APP.EXE", pair.oldData);
    // The file ends in a newline but the package is given "-Ps3cret pass" without one, so the
    // password cases pass only if trzdiff leaves the line end out of the password.
    WriteFile(dir / "pw", ToBytes("s3cret pass\n"));
    std::vector<std::string> args = {"-q", std::string("--block-size=") + c.blockSize};
    if (c.password) args.push_back("--password-file=" + (dir / "pw"));
    if (c.scramble) args.push_back("--scramble");
    args.insert(args.end(), {dir / "old/APP.EXE", dir / "new/APP.EXE", dir / "APP.TRZ"});
    RunResult diff = Diff(args, dir.path());
    ASSERT_EQ(diff.exitCode, 0) << diff.console;
    RunResult run = PackAndInstall({dir / "APP.TRZ"}, dir, dir / "site",
                                   c.password ? std::vector<std::string>{"-Ps3cret pass"}
                                              : std::vector<std::string>{});
    // A successful installation exits with 1, not 0. It is not a count of modules: the folder test
    // below installs three and expects 1 too.
    EXPECT_EQ(run.exitCode, 1) << run.console;
    EXPECT_EQ(ReadFile(dir / "site/APP.EXE"), pair.newData);
  }
}

// The stored fields, as the module's header and texts hold them.
TEST(TrzdiffModule, StoresNamesTextsTimesAndPasswordAsAsked) {
  ScratchDir dir;
  TestPair pair = MakeTestPair(9, 4000);
  WriteFile(dir / "game.exe", pair.oldData);
  WriteFile(dir / "game2.exe", pair.newData);
  // Set after the file is written, as writing would replace the times. The two values differ so
  // that swapped header fields would be noticed.
  SetTimes(dir / "game2.exe", 1200000000, 1300000000);
  WriteFile(dir / "pw", ToBytes("Hidden1"));
  WriteFile(dir / "note", ToBytes("Read me first.\n"));

  // No module path is given, so the name comes from the new file: game2.exe becomes game2.TRZ.
  ASSERT_EQ(Diff({"-q", dir / "game.exe", dir / "game2.exe"}, dir.path()).exitCode, 0);
  Bytes plain = ReadFile(dir / "game2.TRZ");
  // Must stop the test here, because decoding the header and slicing the texts would read past the
  // end of a shorter module.
  ASSERT_GE(plain.size(), kModuleHeaderSize);
  ModuleHeader h;
  DecodeModuleHeader(plain.data(), &h);
  // The texts follow the header with no separators, so only the header's lengths tell where one
  // ends: producer, old name, then new name, stored without their folders.
  std::string texts(plain.begin() + kModuleHeaderSize, plain.begin() + kModuleHeaderSize +
                    h.producerTextLength + h.oldNameLength + h.newNameLength);
  EXPECT_EQ(texts, "trzdiff " TRZ_VERSION_TEXT "game.exegame2.exe");
  EXPECT_EQ(h.accessTime, 1200000000);
  EXPECT_EQ(h.modifyTime, 1300000000);
  EXPECT_EQ(h.oldCrc, Crc(pair.oldData));
  EXPECT_EQ(h.newCrc, Crc(pair.newData));
  EXPECT_EQ(h.passwordCrc, 0u);
  EXPECT_EQ(h.flags, 0);

  ASSERT_EQ(Diff({"-q", "--old-name=BIN\\GAME.EXE", "--new-name=GAME.EXE",
                  "--producer=Acme", "--comment-file=" + (dir / "note"), "--time=-5",
                  "--password-file=" + (dir / "pw"), "--scramble",
                  dir / "game.exe", dir / "game2.exe", dir / "out.trz"},
                 dir.path()).exitCode, 0);
  Bytes module = ReadFile(dir / "out.trz");
  DecodeModuleHeader(module.data(), &h);
  std::string all(module.begin(), module.end());
  // The lengths are Acme 4, BIN\GAME.EXE 12, GAME.EXE 8 and the note 14, so 38 characters are
  // compared. The comment comes after both names.
  EXPECT_EQ(all.substr(kModuleHeaderSize, 4 + 12 + 8 + 14),
            "AcmeBIN\\GAME.EXEGAME.EXERead me first.");
  EXPECT_EQ(h.accessTime, -5);
  EXPECT_EQ(h.modifyTime, -5);
  EXPECT_EQ(h.passwordCrc, StringCrc32("Hidden1"));
  // An exact match: --scramble sets this flag, and the password adds no flag of its own.
  EXPECT_EQ(h.flags, kFlagAltKey);
  EXPECT_EQ(all.find("Hidden1"), std::string::npos);
}

TEST(TrzdiffErrors, ExitWithTheirOwnCodesAndLeaveNothing) {
  ScratchDir dir;
  WriteFile(dir / "a", ToBytes("old contents"));
  WriteFile(dir / "b", ToBytes("new contents"));
  WriteFile(dir / "long", Bytes(2048, 'c'));
  std::string longName(256, 'N');
  {
    // Creates an empty file, then extends it to 4 GiB, one byte more than a 32-bit size can hold.
    // Where sparse files are supported this takes almost no disk space.
    FILE* f = fopen((dir / "huge").c_str(), "w");
    fclose(f);
    ASSERT_EQ(truncate((dir / "huge").c_str(), 0x100000000ll), 0);
  }
  // The codes group by cause: 1 for the command line, 2 for an input that cannot be read, 3 for
  // one too large, 4 for a text too long, 5 for an output that cannot be created. Block sizes 0
  // and 1025 lie just outside 1 and 1024, which the installation test uses successfully.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--frobnicate", dir / "a", dir / "b"}, 1},
      {{"--block-size=0", dir / "a", dir / "b"}, 1},
      {{"--block-size=1025", dir / "a", dir / "b"}, 1},
      {{dir / "a"}, 1},
      {{"--password", dir / "a", dir / "b", dir / "m.trz"}, 1},  // stdin is empty
      {{dir / "missing", dir / "b", dir / "m.trz"}, 2},
      {{dir / "a", dir.path(), dir / "m.trz"}, 2},
      {{dir / "huge", dir / "b", dir / "m.trz"}, 3},
      {{"--new-name=" + longName, dir / "a", dir / "b", dir / "m.trz"}, 4},
      {{"--comment-file=" + (dir / "long"), dir / "a", dir / "b", dir / "m.trz"}, 4},
      {{dir / "a", dir / "b", dir / "no/such/folder/m.trz"}, 5},
  };
  for (const Case& c : cases) {
    RunResult r = Diff(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << "\n" << r.console;
    EXPECT_NE(r.console.find("trzdiff: "), std::string::npos);
  }
  // Checked once after all the cases: only the four inputs remain, so no failed run left an m.trz
  // behind.
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"a", "b", "huge", "long"}));
  RunResult help = Diff({"--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: trzdiff"), std::string::npos);
  EXPECT_EQ(Diff({"--version"}, dir.path()).out, "trzdiff " TRZ_VERSION_TEXT "\n");
}

TEST(TrzdiffTrees, WritesAModulePerChangeAndThePackageRebuildsTheTree) {
  ScratchDir dir;
  for (const char* d : {"old", "old/bin", "new", "new/bin", "site", "site/bin", "out"})
    mkdir((dir / d).c_str(), 0755);
  TestPair game = MakeTestPair(21, 9000), data = MakeTestPair(22, 5000);
  for (const char* root : {"old", "site"}) {
    WriteFile(dir / root + "/bin/GAME.EXE", game.oldData);
    WriteFile(dir / root + "/DATA.DAT", data.oldData);
    WriteFile(dir / root + "/README.TXT", ToBytes("unchanged\n"));
    // The same 3500 bytes go into the new tree, so this file counts as unchanged and gets no
    // module.
    WriteFile(dir / root + "/bin/LIB.DLL", Bytes(game.oldData.begin(), game.oldData.begin() + 3500));
  }
  WriteFile(dir / "new/bin/GAME.EXE", game.newData);
  WriteFile(dir / "new/DATA.DAT", data.newData);
  WriteFile(dir / "new/README.TXT", ToBytes("unchanged\n"));
  WriteFile(dir / "new/bin/LIB.DLL", Bytes(game.oldData.begin(), game.oldData.begin() + 3500));
  // TOOL.EXE exists only in the new tree. It is the start of the new game, and so resembles
  // LIB.DLL, which is the start of the old one.
  Bytes added = game.newData;
  added.resize(3000);
  WriteFile(dir / "new/bin/TOOL.EXE", added);

  RunResult r = Diff({"-r", "-q", dir / "old", dir / "new", dir / "out"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // Each module is named by its path within the tree, with the folder separator turned into an
  // underscore. The unchanged README.TXT and LIB.DLL have none.
  EXPECT_EQ(ListFolder(dir / "out"),
            (std::vector<std::string>{"DATA.TRZ", "bin_GAME.TRZ", "bin_TOOL.TRZ"}));
  Bytes tool = ReadFile(dir / "out/bin_TOOL.TRZ");
  std::string toolText(tool.begin(), tool.end());
  // The added file is built from LIB.DLL as its old file. Since no module rewrites LIB.DLL, that
  // base stays intact whatever order the modules are installed in.
  EXPECT_NE(toolText.find("bin\\LIB.DLLbin\\TOOL.EXE"), std::string::npos);

  RunResult run = PackAndInstall({dir / "out/*.TRZ"}, dir, dir / "site", {});
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_EQ(ReadFile(dir / "site/bin/GAME.EXE"), game.newData);
  EXPECT_EQ(ReadFile(dir / "site/DATA.DAT"), data.newData);
  EXPECT_EQ(ReadFile(dir / "site/bin/TOOL.EXE"), added);

  // A deleted file cannot be expressed: listed, and the exit says so.
  unlink((dir / "new/DATA.DAT").c_str());
  // Unlike out, out2 was not made beforehand, so trzdiff has to create it.
  RunResult incomplete = Diff({"-r", "-q", dir / "old", dir / "new", dir / "out2"},
                              dir.path());
  EXPECT_EQ(incomplete.exitCode, 7);
  EXPECT_NE(incomplete.console.find("DATA.DAT"), std::string::npos);
  // The modules that can be made are still written despite exit code 7.
  EXPECT_EQ(ListFolder(dir / "out2"),
            (std::vector<std::string>{"bin_GAME.TRZ", "bin_TOOL.TRZ"}));
}

}  // namespace
