// trzdiff --format=1.61 as a program: coded modules packed by the real
// trz2exe and installed by the package, single files and trees, OLD files
// past 16 MiB; the option's values and its help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/module_format.h"
#include "tests/support.h"
#include "tools/test_pairs.h"

namespace {

// Runs trzdiff, the package builder and the finished packages as programs in scratch folders, and
// judges them by exit codes and by the bytes they leave. DiffPackInstall takes one pair through
// diff, pack and install, each step reading what the one before wrote, and leaves the comparison
// with NEW to its caller. The tree test goes the same way through -r and --package, and the last
// test runs trzdiff alone for the values of --format and the help text.
RunResult Diff(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), BuiltProgram("trzdiff"));
  return Run(args, cwd);
}

// Diffs `pair` with `options` into APP.TRZ, packs it and installs it over
// a copy of OLD. Returns the module; APP.EXE in site/ holds the result.
Bytes DiffPackInstall(const ScratchDir& dir, const TestPair& pair,
                      std::vector<std::string> options, const std::string& password) {
  mkdir((dir / "site").c_str(), 0755);
  WriteFile(dir / "old.exe", pair.oldData);
  WriteFile(dir / "new.exe", pair.newData);
  WriteFile(dir / "site/APP.EXE", pair.oldData);
  WriteFile(dir / "pw", ToBytes(password + "\n"));
  // The inputs are called old.exe and new.exe, so --name has to give the module the name of the
  // file that waits in site/.
  options.insert(options.begin(), {"-q", "--format=1.61", "--name=APP.EXE"});
  if (!password.empty()) options.push_back("--password-file=" + (dir / "pw"));
  options.insert(options.end(), {dir / "old.exe", dir / "new.exe", dir / "APP.TRZ"});
  RunResult diff = Diff(options, dir.path());
  // These checks do not stop the function, since a fatal gtest assertion needs a void function;
  // after a failed step the later ones still run and may fail as a consequence.
  EXPECT_EQ(diff.exitCode, 0) << diff.console;
  RunResult packed = Pack({dir / "APP.TRZ"}, dir / "patch", dir.path());
  EXPECT_EQ(packed.exitCode, 0) << packed.out;
  std::vector<std::string> run = {dir / "patch"};
  if (!password.empty()) run.push_back("-P" + password);
  RunResult installed = Run(run, dir / "site");
  // A package that has installed its module is expected to end with 1, not 0.
  EXPECT_EQ(installed.exitCode, 1) << installed.console;
  return ReadFile(dir / "APP.TRZ");
}

// Each case gets its own folder and its own seeds: the six edited pairs use 40 to 45, and the {0,
// 300} case then takes 46 for OLD and 47 for NEW. The sizes 0 and 1 cover an empty or one-byte
// file on either side.
TEST(TrzdiffCoded, ModulesOfEveryBlockSizeClassInstallExactly) {
  const struct {
    uint32_t oldSize, newSize;  // 0 for a pair made by edits
    const char* blockSize;
    const char* password;
    bool scramble;
  } cases[] = {
      {0, 0, "auto", "", false},        {0, 0, "1", "", true},
      {0, 0, "3", "s3cret", false},     {0, 0, "16", "s3cret", true},
      {0, 0, "256", "", false},         {0, 0, "1024", "", true},
      {0, 300, "auto", "", false},      {300, 0, "auto", "s3cret", true},
      {1, 1, "auto", "", false},        {0, 1, "auto", "", false},
      {1, 700, "16", "", true},
  };
  uint32_t seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldSize << " " << c.newSize << " " << c.blockSize);
    ScratchDir dir;
    TestPair pair;
    if (c.oldSize == 0 && c.newSize == 0) {
      pair = MakeTestPair(seed++, 9000);
    } else {
      pair.oldData = Pattern(c.oldSize, seed++);
      pair.newData = Pattern(c.newSize, seed++);
      // Two patterns of one byte can come out equal, which would leave nothing to diff; the added
      // byte makes NEW two bytes long.
      if (pair.oldData == pair.newData) pair.newData.push_back(1);
    }
    std::vector<std::string> options = {std::string("--block-size=") + c.blockSize};
    if (c.scramble) options.push_back("--scramble");
    Bytes module = DiffPackInstall(dir, pair, options, c.password);
    // Must be fatal: the version and flags are read at fixed offsets in the header.
    ASSERT_GE(module.size(), kModuleHeaderSize);
    EXPECT_TRUE(CodedVersionMatches(module.data() + kOffVersion));
    // Compares the whole byte, so a password must not show up as a flag here.
    EXPECT_EQ(module[kOffFlags], c.scramble ? kFlagAltKey : 0);
    EXPECT_EQ(ReadFile(dir / "site/APP.EXE"), pair.newData);
  }
}

// 20 MiB of OLD; NEW loses a stretch past 16 MiB and gains one: the tail
// after it is reached by a seek, so the module stays small.
TEST(TrzdiffCoded, DeletionsPastSixteenMebibytesCostLittle) {
  ScratchDir dir;
  TestPair pair;
  pair.oldData = Pattern(20u << 20, 9);
  pair.newData = pair.oldData;
  // The edits apply in turn, each to the result of the last. The 300 bytes go in at 18 MiB of the
  // already shortened data, which is 18 MiB + 5000 in OLD, and the cut near the start then moves
  // everything after it down by 100. NEW ends up 4800 bytes shorter than OLD.
  pair.newData.erase(pair.newData.begin() + (17u << 20), pair.newData.begin() + (17u << 20) + 5000);
  pair.newData.insert(pair.newData.begin() + (18u << 20), 300, 'x');
  pair.newData.erase(pair.newData.begin() + 100, pair.newData.begin() + 200);
  Bytes module = DiffPackInstall(dir, pair, {}, "");
  EXPECT_LT(module.size(), 4000u);
  EXPECT_TRUE(ReadFile(dir / "site/APP.EXE") == pair.newData);
}

// Diffs the same trees twice, first to modules in a folder and then straight to a package, so both
// routes must pass the format on.
TEST(TrzdiffCoded, TreesAndTheirPackagesTakeTheFormat) {
  ScratchDir dir;
  for (const char* d : {"old", "new", "site"}) mkdir((dir / d).c_str(), 0755);
  TestPair game = MakeTestPair(61, 7000);
  WriteFile(dir / "old/GAME.EXE", game.oldData);
  WriteFile(dir / "site/GAME.EXE", game.oldData);
  WriteFile(dir / "new/GAME.EXE", game.newData);
  RunResult out = Diff({"-r", "-q", "--format=1.61", dir / "old", dir / "new", dir / "out"},
                       dir.path());
  ASSERT_EQ(out.exitCode, 0) << out.console;
  EXPECT_TRUE(CodedVersionMatches(ReadFile(dir / "out/GAME.TRZ").data() + kOffVersion));
  RunResult packed = Diff({"-r", "-q", "--format=1.61", dir / "old", dir / "new",
                           "--package=" + (dir / "patch")},
                          dir.path());
  ASSERT_EQ(packed.exitCode, 0) << packed.console;
  // Runs inside site/, where the package finds the old GAME.EXE to patch.
  RunResult run = ::Run({dir / "patch"}, dir / "site");
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_EQ(ReadFile(dir / "site/GAME.EXE"), game.newData);
}

TEST(TrzdiffCoded, TheOptionTakesTwoVersionsAndTheHelpSaysWhoReadsThem) {
  ScratchDir dir;
  WriteFile(dir / "a", ToBytes("old contents"));
  WriteFile(dir / "b", ToBytes("new contents"));
  EXPECT_EQ(Diff({"--format=1.62", dir / "a", dir / "b"}, dir.path()).exitCode, 1);
  ASSERT_EQ(Diff({"-q", "--format", "1.60", dir / "a", dir / "b", dir / "m"}, dir.path()).exitCode, 0);
  EXPECT_TRUE(VersionMatches(ReadFile(dir / "m").data() + kOffVersion));
  ASSERT_EQ(Diff({"-q", dir / "a", dir / "b", dir / "d"}, dir.path()).exitCode, 0);
  // The default must equal 1.60 byte for byte, which also means that two runs over the same input
  // may not differ in anything.
  EXPECT_EQ(ReadFile(dir / "d"), ReadFile(dir / "m"));
  std::string help = Diff({"--help"}, dir.path()).out;
  EXPECT_NE(help.find("--format=1.60|1.61"), std::string::npos);
  EXPECT_NE(help.find("read only 1.60"), std::string::npos);
}

}  // namespace
