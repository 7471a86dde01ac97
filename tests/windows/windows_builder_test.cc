// trz2exe.exe under wine, and the host builder's Windows target: a
// wildcard in a folder whose name holds a blank packs, in sorted order, into
// the same bytes as the host builder writes; no input is ever written over;
// the Windows stub keeps to its size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/bytes.h"
#include "tests/windows/wine_case.h"

namespace {

class WindowsBuilder : public WineTest {};

TEST_F(WindowsBuilder, PacksAWildcardIntoTheSameBytesAsTheHostBuilder) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "my mods").c_str(), 0755), 0);
  const std::string umlaut = "Gr\xc3\xbc\xc3\x9f" "e";
  std::vector<ModuleFixture> fixtures = {SmallFixture("A.DAT", 3), SmallFixture("B.DAT", 5),
                                         SmallFixture(umlaut + ".DAT", 7), SmallFixture("C.DAT", 9)};
  // Written in no particular order; the search sorts them by their bytes.
  WriteFile(dir / "my mods/B.TRZ", BuildModule(fixtures[1]));
  WriteFile(dir / "my mods/c.trz", BuildModule(fixtures[3]));
  WriteFile(dir / ("my mods/" + umlaut + ".TRZ"), BuildModule(fixtures[2]));
  WriteFile(dir / "my mods/A.TRZ", BuildModule(fixtures[0]));
  WriteFile(dir / "my mods/NOTE.TRZ", ToBytes("not a module"));

  RunResult windows = RunWine(WindowsProgram("trz2exe.exe"),
                              {"my mods\\*.TRZ", "PATCH.EXE"}, dir.path());
  EXPECT_EQ(windows.exitCode, 2) << windows.out;  // NOTE.TRZ is left out
  EXPECT_EQ(windows.out.find("\r\nTRZ2EXE  V1.60 - TRZ to EXE converter (Windows)\r\n"), 0u)
      << windows.out;
  std::string added;
  for (size_t at = 0; (at = windows.out.find("- Adding: ", at)) != std::string::npos; ++at)
    added += windows.out.substr(at + 10, windows.out.find("\r\n", at) - at - 10) + ";";
  EXPECT_EQ(added, "my mods\\A.TRZ;my mods\\B.TRZ;my mods\\" + umlaut +
                       ".TRZ;my mods\\NOTE.TRZ;my mods\\c.trz;");
  EXPECT_NE(windows.out.find("- Adding: my mods\\NOTE.TRZ\r\n   Invalid TRZ file!\r\n"),
            std::string::npos) << windows.out;
  EXPECT_NE(windows.out.find("Done.\r\n1 input was left out.\r\n"), std::string::npos);

  RunResult host = ::Run({BuiltProgram("trz2exe"), "--target=windows", "my mods/*.TRZ",
                        "HOST.EXE"}, dir.path());
  EXPECT_EQ(host.exitCode, 2) << host.out;
  EXPECT_EQ(ReadFile(dir / "HOST.EXE"), ReadFile(dir / "PATCH.EXE"));

  for (const ModuleFixture& f : fixtures) WriteFile(dir / f.oldName, f.oldData);
  EXPECT_EQ(RunWine(dir / "PATCH.EXE", {}, dir.path()).exitCode, 1);
  for (const ModuleFixture& f : fixtures) EXPECT_EQ(ReadFile(dir / f.newName), f.newData) << f.newName;
}

// Windows knows a file by its volume and index: a package name that is an
// input under another spelling, or through a pattern, is refused and the
// input kept; an older package that is no input is replaced.
TEST_F(WindowsBuilder, RefusesToWriteOverAnInputUnderAnyName) {
  ScratchDir dir;
  Bytes a = BuildModule(SmallFixture("A.DAT", 3)), b = BuildModule(SmallFixture("B.DAT", 5));
  WriteFile(dir / "A.TRZ", a);
  WriteFile(dir / "B.TRZ", b);
  WriteFile(dir / "P.EXE", ToBytes("an older package"));
  std::string builder = WindowsProgram("trz2exe.exe");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A.TRZ", ".\\a.trz"}, {"*.TRZ", "B.TRZ"},
        {"A.TRZ", "sub\\..\\A.TRZ"}}) {
    SCOPED_TRACE(args[1]);
    RunResult run = RunWine(builder, args, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find(": it is the input "), std::string::npos) << run.out;
  }
  EXPECT_EQ(ReadFile(dir / "A.TRZ"), a);
  EXPECT_EQ(ReadFile(dir / "B.TRZ"), b);

  EXPECT_EQ(RunWine(builder, {"A.TRZ", "p.exe"}, dir.path()).exitCode, 0);
  std::vector<std::string> names = ListFolder(dir.path());
  ASSERT_EQ(names.size(), 3u);
  std::string package = names[0] == "A.TRZ" ? names[2] : names[0];
  EXPECT_TRUE(package == "P.EXE" || package == "p.exe") << package;
  Bytes written = ReadFile(dir / package), stub = ReadFile(WindowsProgram("trzspu.exe"));
  ASSERT_GT(written.size(), stub.size() + a.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), written.begin()));
}

// Every target the Windows builder lists gives the bytes the host builder
// writes for it.
TEST_F(WindowsBuilder, WritesForEachTargetItListsWhatTheHostBuilderWrites) {
  ScratchDir dir;
  WriteFile(dir / "A.TRZ", BuildModule(SmallFixture("A.DAT", 3)));
  std::string builder = WindowsProgram("trz2exe.exe");
  RunResult help = RunWine(builder, {"--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
#ifdef TRZ_DOS_DIR
  std::vector<std::string> targets = {"windows", "dos", "dos+windows"};
  const char* listed = "platform of the package: windows (default) dos dos+windows\r\n";
#else
  std::vector<std::string> targets = {"windows"};
  const char* listed = "platform of the package: windows (default)\r\n";
#endif
  EXPECT_NE(help.out.find(listed), std::string::npos) << help.out;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    RunResult windows = RunWine(builder, {"--target=" + target, "A.TRZ", "W.EXE"}, dir.path());
    EXPECT_EQ(windows.exitCode, 0) << windows.out;
    RunResult host = ::Run({BuiltProgram("trz2exe"), "--target=" + target, "A.TRZ", "H.EXE"},
                           dir.path());
    EXPECT_EQ(host.exitCode, 0) << host.out;
    EXPECT_EQ(ReadFile(dir / "W.EXE"), ReadFile(dir / "H.EXE"));
  }
  RunResult unknown = RunWine(builder, {"--target=linux", "A.TRZ", "L.EXE"}, dir.path());
  EXPECT_EQ(unknown.exitCode, 100);
  EXPECT_NE(unknown.out.find("Unknown target linux !"), std::string::npos) << unknown.out;
  RunResult none = RunWine(builder, {}, dir.path());
  EXPECT_EQ(none.exitCode, 100);
  EXPECT_NE(none.out.find("TRZ2EXE <trz_file>"), std::string::npos) << none.out;
  EXPECT_FALSE(Exists(dir / "L.EXE"));
}

// A package's first directory entry is the offset of its first module:
// the size of the stub before it.
TEST(WindowsTarget, CarriesTheWindowsStubWithinItsSize) {
  ScratchDir dir;
  std::string path = HostPackage(dir.path(), {SmallFixture("A.DAT", 3)}, "windows");
  Bytes package = ReadFile(path), stub = ReadFile(WindowsProgram("trzspu.exe"));
  ASSERT_GT(package.size(), 512u);
  EXPECT_EQ(LoadLe32(&package[package.size() - 512]), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
  EXPECT_LE(stub.size(), 32u * 1024);
}

}  // namespace
