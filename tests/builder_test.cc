// End-to-end tests of trz2exe: its messages and exit codes, the module
// search, and the layout of the packages it writes.
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

const char kBanner[] = "\nTRZ2EXE  V1.60 - TRZ to EXE converter (Linux)\n";

// A real module whose NEW file has `size` bytes; `seed` makes it distinct.
Bytes TestModule(uint32_t seed, size_t size = 100) {
  ModuleFixture fixture;
  // The seed goes into the producer text as well as the data, so modules differ even where their
  // patterns might agree.
  fixture.producer = "builder test " + std::to_string(seed);
  fixture.oldData = Pattern(size, seed);
  fixture.newData = fixture.oldData;
  // Needs a `size` of at least 1. XOR with a nonzero value guarantees that NEW differs from OLD in
  // the middle byte.
  fixture.newData[size / 2] ^= 0x5A;
  return BuildModule(fixture);
}

// A module of about `size` bytes: its NEW file shares nothing with OLD.
Bytes BigModule(uint32_t seed, size_t size) {
  ModuleFixture fixture;
  fixture.newData = Pattern(size, seed);
  return BuildModule(fixture);
}

// The stub that packages for the host begin with; its size is also the offset of the first module.
Bytes Installer() { return ReadFile(BuiltProgram("trzspu")); }

// The last 512 bytes are a directory of 128 little-endian values, so `index` runs from 0 to 127.
// Entry 127 starts 512 - 508 = 4 bytes before the end. The package must have at least 512 bytes.
uint32_t Entry(const Bytes& package, uint32_t index) {
  return LoadLe32(package.data() + package.size() - 512 + 4 * index);
}

// Checks the whole layout: the stub's bytes, the modules in order at the
// offsets the directory gives, zero padding, unused entries and the count.
void ExpectPackage(const Bytes& package, const std::vector<Bytes>& modules) {
  Bytes stub = Installer();
  // An empty stub would match the start of any package. A fatal check returns from this helper
  // only; the calling test goes on.
  ASSERT_FALSE(stub.empty());
  ASSERT_EQ(package.size() % 1024, 0u);
  ASSERT_GE(package.size(), stub.size() + 512);
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
  uint32_t count = static_cast<uint32_t>(modules.size());
  // The count stands in the low half and its complement in the high half: for 3 modules 0xFFFF - 3
  // = 0xFFFC, giving 0xFFFC0003.
  EXPECT_EQ(Entry(package, 127), (count & 0xFFFF) | ((0xFFFF - count) << 16));
  // Follows the end of what has been checked so far: each module must start exactly where the one
  // before it ended, with no gap.
  uint32_t at = static_cast<uint32_t>(stub.size());
  for (uint32_t k = 0; k < count; ++k) {
    ASSERT_EQ(Entry(package, k), at) << "entry " << k;
    // Keeps the comparison below from reading into the directory or past the end of the package.
    ASSERT_LE(at + modules[k].size(), package.size() - 512);
    EXPECT_TRUE(std::equal(modules[k].begin(), modules[k].end(),
                           package.begin() + at))
        << "module " << k;
    at += static_cast<uint32_t>(modules[k].size());
  }
  for (uint32_t k = count; k < 127; ++k) EXPECT_EQ(Entry(package, k), 0u) << k;
  size_t directory = package.size() - 512;
  // The padding only rounds the whole up to a multiple of 1024. If the modules end at 5000, then
  // 5512 with the directory rounds up to 6144, the directory starts at 5632 and 632 zero bytes lie
  // between.
  EXPECT_LT(directory - at, 1024u) << "more padding than alignment needs";
  // Fatal, so that a wrong stretch is reported once and not for every byte.
  for (size_t i = at; i < directory; ++i) ASSERT_EQ(package[i], 0) << i;
}

std::string Adding(const std::string& path) { return "- Adding: " + path + "\n"; }

TEST(BuilderTest, FewerThanTwoArgumentsPrintUsage) {
  const std::string usage = std::string(kBanner) + "\nUsage:\n" +
      "         TRZ2EXE <trz_file> [<trz_file>....] <exe_file>\n";
  // No argument at all, and a package name without an input.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"patch"}}) {
    ScratchDir dir;
    std::vector<std::string> argv = {BuiltProgram("trz2exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The "::" is needed: inside a test body, plain Run would find the member function of
    // testing::Test.
    RunResult r = ::Run(argv, dir.path(), 10);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, usage);
    // The single name "patch" must not be created either.
    EXPECT_TRUE(ListFolder(dir.path()).empty());
  }
}

TEST(BuilderTest, VersionIsShownAloneWhereverItStands) {
  ScratchDir dir;
  WriteFile(dir / "a.trz", TestModule(1));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"},
        std::vector<std::string>{"a.trz", "--version", "patch"}}) {
    std::vector<std::string> argv = {BuiltProgram("trz2exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = ::Run(argv, dir.path(), 10);
    EXPECT_EQ(r.exitCode, 0);
    // The whole output: no banner, and in the second run no announcement of a.trz, although its
    // other arguments would make a package.
    EXPECT_EQ(r.out, "trz2exe 1.60\n");
    EXPECT_FALSE(Exists(dir / "patch"));
  }
}

TEST(BuilderTest, UncreatablePackageIsNamedAsTyped) {
  ScratchDir dir;
  WriteFile(dir / "a.trz", TestModule(1));
  // The folder "missing" does not exist. The expected output has no "- Adding" line, so the
  // failure comes before the first input is announced.
  RunResult r = Pack({"a.trz"}, "missing/patch", dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + "Can't create missing/patch !\n");
}

TEST(BuilderTest, PackageIsStubModulesPaddingAndDirectory) {
  struct Case {
    size_t count;
    // Written out as a number so that the formula in ExpectPackage is itself checked against a
    // known value.
    uint32_t countEntry;
  } cases[] = {{1, 0xFFFE0001u}, {3, 0xFFFC0003u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ScratchDir dir;
    std::vector<Bytes> modules;
    std::vector<std::string> names;
    std::string expected = kBanner;
    for (size_t k = 0; k < c.count; ++k) {
      // The NEW files have 100, 400 and 700 bytes, and each module has its own seed, so a swapped
      // order shows.
      modules.push_back(TestModule(static_cast<uint32_t>(k), 100 + 300 * k));
      names.push_back("m" + std::to_string(k) + ".trz");
      WriteFile(dir / names.back(), modules.back());
      expected += Adding(names.back());
    }
    RunResult r = Pack(names, "patch", dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected + "Done.\n");
    Bytes package = ReadFile(dir / "patch");
    ExpectPackage(package, modules);
    EXPECT_EQ(Entry(package, 127), c.countEntry);
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((dir / "patch").c_str(), &st), 0);
    // A package is a program and must be executable. With a mask of 022 the mode is 0755.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
  }
}

TEST(BuilderTest, FilesThatAreNoModulesAreAnnouncedAndLeftOut) {
  ScratchDir dir;
  Bytes good = TestModule(1);
  // Returns a copy of the good module with `bytes` laid over it from offset `at`; the text must
  // end within the module, because std::copy does not extend it.
  auto edited = [&](size_t at, const std::string& bytes) {
    Bytes module = good;
    std::copy(bytes.begin(), bytes.end(), module.begin() + at);
    return module;
  };
  // The accepted cases must stay first and last, because the second run picks the rejected ones by
  // position. The version with NULs in it is built with an explicit length; otherwise the string
  // would end at the first NUL. "short.trz" keeps the good module's first 127 bytes and is still
  // refused.
  struct Case {
    std::string name;
    Bytes data;
    std::string message;  // empty: accepted
  } cases[] = {
      {"good.trz", good, ""},
      {"magic.trz", edited(0, "TRX"), "   Invalid TRZ file!\n"},
      {"nonul.trz", edited(3, "!"), "   Invalid TRZ file!\n"},
      {"short.trz", Bytes(good.begin(), good.begin() + 127), "   Invalid TRZ file!\n"},
      {"empty.trz", Bytes(), "   Invalid TRZ file!\n"},
      {"v16.trz", edited(4, std::string("1.6\0\0", 5)), "   Invalid TRZ version!\n"},
      {"v1600.trz", edited(4, "1.600"), "   Invalid TRZ version!\n"},
      {"v162.trz", edited(4, "1.62"), "   Invalid TRZ version!\n"},
      {"lower.trz", edited(0, "trz"), ""},
  };
  std::vector<std::string> names;
  std::vector<Bytes> accepted;
  std::string expected = kBanner;
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.data);
    names.push_back(c.name);
    expected += Adding(c.name) + c.message;
    // Kept in the order of the arguments, which is the order the package must have.
    if (c.message.empty()) accepted.push_back(c.data);
  }
  RunResult r = Pack(names, "patch", dir.path());
  EXPECT_EQ(r.exitCode, 2);
  // Seven of the nine cases carry a message; a further rejected case changes this number.
  EXPECT_EQ(r.out, expected + "Done.\n7 inputs were left out.\n");
  ExpectPackage(ReadFile(dir / "patch"), accepted);

  // Without the acceptable ones nothing is left behind.
  std::vector<std::string> rejected(names.begin() + 1, names.end() - 1);
  // A pattern without a match is not announced as an addition but has a line of its own.
  rejected.push_back("nothing*.trz");
  std::string expectedRejected = kBanner;
  // Runs from 1 to 7, skipping the accepted cases at both ends.
  for (size_t i = 1; i + 1 < std::size(cases); ++i)
    expectedRejected += Adding(cases[i].name) + cases[i].message;
  expectedRejected += "- Nothing matches nothing*.trz\n";
  r = Pack(rejected, "none", dir.path());
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, expectedRejected + "No files found!\n");
  EXPECT_FALSE(Exists(dir / "none"));
  // The nine inputs and the first run's package; a forgotten temporary file would make it eleven.
  EXPECT_EQ(ListFolder(dir.path()).size(), names.size() + 1);  // and "patch"
}

// A package that lacks an input ends with 2, and what it holds installs.
TEST(BuilderTest, PackageWithInputsLeftOutListsAndInstalls) {
  ScratchDir dir;
  ModuleFixture fixture;
  fixture.oldData = Pattern(300, 7);
  fixture.newData = fixture.oldData;
  // The one byte that tells an installed file from the original.
  fixture.newData[150] ^= 0x33;
  WriteFile(dir / "good.trz", BuildModule(fixture));
  WriteFile(dir / "bad.trz", ToBytes("not a module"));
  WriteFile(dir / "APP.EXE", fixture.oldData);
  // The bad input comes first, so the good module must take the first place in the package, listed
  // as #01 below.
  RunResult r = Pack({"bad.trz", "good.trz"}, "patch", dir.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, std::string(kBanner) + Adding("bad.trz") +
                       "   Invalid TRZ file!\n" + Adding("good.trz") +
                       "Done.\n1 input was left out.\n");
  // Listed before the installation, while APP.EXE still holds the OLD data.
  RunResult listing = ::Run({dir / "patch", "-V"}, dir.path());
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_EQ(AfterBanner(listing.console), "#01-APP.EXE=>APP.EXE \r\n");
  // Here 1 goes with an installation that took place: the next line finds the NEW data in APP.EXE.
  EXPECT_EQ(::Run({dir / "patch"}, dir.path()).exitCode, 1);
  EXPECT_EQ(ReadFile(dir / "APP.EXE"), fixture.newData);
}

TEST(BuilderTest, FileThatCannotBeOpenedIsReported) {
  ScratchDir dir;
  WriteFile(dir / "m.trz", TestModule(1));
  // A name found whose path no longer fits the builder's path buffer.
  std::string longPrefix;
  while (longPrefix.size() < 1020) longPrefix += "./";
  // The prefix is 510 times "./", 1020 characters, so the path found, ending in "m.trz", has 1025.
  // The search itself has to succeed for the announcement to appear.
  RunResult r = Pack({longPrefix + "m*.trz"}, "patch", dir.path());
  EXPECT_EQ(r.exitCode, 100);
  // rfind with position 0 tests for a prefix. Only the start of the long path is compared, here
  // and in the next check.
  EXPECT_EQ(r.out.rfind(std::string(kBanner) + "- Adding: ././", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n   Can't open ././"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" !\nNo files found!\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir / "patch"));

  // A name without wildcards is opened as typed, and reported when missing.
  r = Pack({"gone.trz", "M.TRZ"}, "patch", dir.path());
  // "M.TRZ" finds m.trz in spite of its case, so one input is packed and one is missing.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, std::string(kBanner) + Adding("gone.trz") +
                       "   Can't open gone.trz !\n" + Adding("M.TRZ") +
                       "Done.\n1 input was left out.\n");

  if (geteuid() == 0) return;  // root reads files whatever their mode
  chmod((dir / "m.trz").c_str(), 0);
  // As the only input it leaves nothing to pack, hence 100 and not 2.
  r = Pack({"m.trz"}, "patch", dir.path());
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, std::string(kBanner) + Adding("m.trz") +
                       "   Can't open m.trz !\nNo files found!\n");
}

TEST(BuilderTest, SearchMatchesWithoutCaseAndKeepsTypedPrefix) {
  ScratchDir dir;
  mkdir((dir / "mods").c_str(), 0755);
  // In byte order, with 'B' (66) before 'a' (97): the order in which the search must deliver them,
  // whatever order the folder lists them in.
  const std::vector<std::string> files = {"B.TRZ", "a.trz", "a1.trz", "a2.trz",
                                          "c.Trz"};
  std::vector<Bytes> modules;
  for (size_t k = 0; k < files.size(); ++k) {
    // Each module has its own seed, so ExpectPackage notices a wrong one or a wrong order.
    modules.push_back(TestModule(static_cast<uint32_t>(k)));
    WriteFile(dir / "mods/" + files[k], modules[k]);
  }
  // Its content is a valid module, so only its name can keep it out of "*.trz".
  WriteFile(dir / "mods/notes.txt", modules[0]);
  // A line without "- Adding: " is printed as it stands.
  struct Case {
    // A found name appears as it is on disk behind the prefix as typed: "MODS/A?.TRZ" gives
    // "MODS/a1.trz", and skips a.trz since "?" needs a character. A name without wildcards is
    // announced wholly as typed, and one given twice is packed twice. "\" separates folders as "/"
    // does.
    std::vector<std::string> args;
    std::vector<std::string> announced;
    std::vector<size_t> packed;  // indexes into `files`
    std::string tail;
    int exitCode;
  } cases[] = {
      {{"mods/*.trz"},
       {"mods/B.TRZ", "mods/a.trz", "mods/a1.trz", "mods/a2.trz", "mods/c.Trz"},
       {0, 1, 2, 3, 4}, "Done.\n", 0},
      {{"MODS/A?.TRZ"}, {"MODS/a1.trz", "MODS/a2.trz"}, {2, 3}, "Done.\n", 0},
      {{"mods\\C.TRZ", "mods\\b*"}, {"mods\\C.TRZ", "mods\\B.TRZ"}, {4, 0},
       "Done.\n", 0},
      {{"mods/a.trz", "nowhere/*.trz", "mods/a.trz", "mods/x*"},
       {"mods/a.trz", "- Nothing matches nowhere/*.trz\n", "mods/a.trz",
        "- Nothing matches mods/x*\n"},
       {1, 1}, "Done.\n2 inputs were left out.\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Every case writes to the same name, so from the second on each run also replaces an older
    // package.
    RunResult r = Pack(c.args, "patch", dir.path());
    std::string expected = kBanner;
    for (const std::string& line : c.announced)
      expected += line.back() == '\n' ? line : Adding(line);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, expected + c.tail);
    std::vector<Bytes> packed;
    for (size_t k : c.packed) packed.push_back(modules[k]);
    ExpectPackage(ReadFile(dir / "patch"), packed);
  }
}

TEST(BuilderTest, PacksTheFirst127AcceptableModulesAndCountsTheRest) {
  ScratchDir dir;
  std::vector<std::string> names;
  std::vector<Bytes> packed;
  std::string expected = kBanner;
  for (int k = 0; k < 130; ++k) {
    char name[16];
    // Zero padding makes the byte order of the names the same as their numeric order, on which the
    // expected list relies.
    std::snprintf(name, sizeof name, "m%03d.trz", k);
    Bytes module = k == 3 ? Bytes(10, 'x') : TestModule(static_cast<uint32_t>(k), 40);
    WriteFile(dir / name, module);
    // m000 to m127 are 128 files, and without the invalid m003 exactly 127 modules. The package is
    // full at m128, which is no longer announced.
    if (k <= 127) expected += Adding(name);
    if (k == 3) expected += "   Invalid TRZ file!\n";
    else if (k <= 127) packed.push_back(module);
  }
  WriteFile(dir / "extra.trz", TestModule(999));
  // Left out: m003, m128, m129, extra.trz and a pattern that matches nothing.
  RunResult r = Pack({"M*.TRZ", "extra.trz", "none*"}, "patch", dir.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, expected +
                       "- The package is full (127 modules): the rest is left out.\n"
                       "Done.\n5 inputs were left out.\n");
  // Checks the test's own arithmetic before the package is compared with it.
  ASSERT_EQ(packed.size(), 127u);
  Bytes package = ReadFile(dir / "patch");
  ExpectPackage(package, packed);
  // 127 is 0x7F and its complement 0xFF80. The count takes the last of the 128 entries, which
  // leaves 127 for modules.
  EXPECT_EQ(Entry(package, 127), 0xFF80007Fu);
}

// Names without wildcards are opened without a search of their folder.
TEST(BuilderTest, TenThousandNamesArePackedUpToTheLimit) {
  ScratchDir dir;
  // One module serves all the names, as only the number packed matters here.
  Bytes module = TestModule(1, 40);
  std::vector<std::string> names;
  for (int k = 0; k < 10000; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "m%05d.trz", k);
    WriteFile(dir / name, module);
    names.push_back(name);
  }
  // An exit code of 2 still means a package was written, so this one must be replaced.
  WriteFile(dir / "patch", ToBytes("an older package"));
  RunResult r = Pack(names, "patch", dir.path());
  EXPECT_EQ(r.exitCode, 2);
  // m00126 is the 127th name, counting from m00000, and 10000 - 127 = 9873 are left out.
  EXPECT_TRUE(EndsWith(r.out, Adding("m00126.trz") +
                                  "- The package is full (127 modules): the rest is "
                                  "left out.\nDone.\n9873 inputs were left out.\n"))
      << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  ExpectPackage(ReadFile(dir / "patch"), std::vector<Bytes>(127, module));
}

TEST(BuilderTest, WriteFailureKeepsTheOlderPackage) {
  ScratchDir dir;
  // Data without a common part keeps the modules at about 40000 bytes each, large enough to pass
  // the second limit below.
  WriteFile(dir / "big1.trz", BigModule(1, 40000));
  WriteFile(dir / "big2.trz", BigModule(2, 40000));
  const Bytes older = ToBytes("an older package");
  WriteFile(dir / "patch", older);
  // In units of 1024 bytes, as bash's ulimit -f counts them.
  uint32_t stubBlocks = static_cast<uint32_t>(Installer().size() / 1024);
  // A limit inside the stub's image, and one inside the modules.
  for (uint32_t limit : {stubBlocks / 2, stubBlocks + 20}) {
    SCOPED_TRACE(limit);
    // Passing the limit raises SIGXFSZ, which would end the builder. The shell ignores it, and an
    // ignored signal stays ignored across exec, so the write fails with an error the builder can
    // report. exec also makes the exit code the builder's own.
    RunResult r = ::Run({"/bin/bash", "-c",
                       "trap '' XFSZ; ulimit -f " + std::to_string(limit) +
                           "; exec \"$0\" big1.trz big2.trz patch",
                       BuiltProgram("trz2exe")},
                      dir.path(), 20);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    const std::string tail = "Can't write patch !\n";
    // Without this, a shorter output would make the subtraction below wrap around.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Done."), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "patch"), older);
    // The partly written package must be gone, whether the limit struck in the stub or in the
    // modules.
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{"big1.trz", "big2.trz", "patch"}));
  }
}

}  // namespace
