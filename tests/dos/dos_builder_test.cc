// TRZ2EXE.EXE in DOSBox, and the host builder's --target option: the
// package a DOS user builds from a wildcard or a full command line installs
// and matches byte for byte what the host builder writes with --target=dos,
// and no input is ever written over.
#include <gtest/gtest.h>

#include "tests/dos/dosbox_case.h"

namespace {

// Drives the package builder on small modules and checks exit codes, messages and the bytes it
// leaves on disk. A DOSBox test fills the folder of a DosBoxCase, queues commands with Program,
// each under a tag, and calls Run once; exit codes and screens are then looked up by tag, and
// files read straight from the folder. The queued commands share that folder and the current
// directory, so their order counts: PATCH.EXE can start only after the command that builds it.
// Byte comparisons with the host builder need the same modules in the same order.
class DosBuilder : public DosBoxTest {};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(DosBuilder, BuildsFromAWildcardInAFolderThenTheDosPackageInstalls) {
  ModuleFixture a = SmallFixture("A.DAT", 3), b = SmallFixture("B.DAT", 5);
  DosBoxCase dos;
  dos.AddDosProgram("TRZ2EXE.EXE", "TRZ2EXE.EXE");
  ASSERT_EQ(system(("mkdir -p '" + (dos / "MODS") + "'").c_str()), 0);
  WriteFile(dos / "MODS/A.TRZ", BuildModule(a));
  WriteFile(dos / "MODS/B.TRZ", BuildModule(b));
  // Matches the wildcard but holds no module, so the builder has to skip it, report it and still
  // package the other two.
  WriteFile(dos / "MODS/NOTE.TRZ", ToBytes("not a module"));
  WriteFile(dos / "A.DAT", a.oldData);
  WriteFile(dos / "B.DAT", b.oldData);
  dos.Program("TRZ2EXE.EXE MODS\\*.TRZ PATCH.EXE > BUILD.TXT", "1");
  dos.Program("PATCH.EXE", "2");
  dos.Program("TRZ2EXE.EXE > USAGE.TXT", "3");
  dos.Program("TRZ2EXE.EXE NONE*.TRZ X.EXE", "4");
  dos.Program("TRZ2EXE.EXE MODS\\A.TRZ --target=linux X.EXE > TARGET.TXT", "5");
  ASSERT_TRUE(dos.Run());

  // 2 means that a package was written with some input missing; a build that takes every input
  // ends with 0, as in the forty-module test.
  EXPECT_EQ(dos.ExitCode("1"), 2);  // NOTE.TRZ is left out
  std::string log = Text(ReadFile(dos / "BUILD.TXT"));
  EXPECT_NE(log.find("Done.\r\n1 input was left out.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TRZ to EXE converter (Dos)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("- Adding: MODS\\NOTE.TRZ\r\n   Invalid TRZ file!\r\n"),
            std::string::npos) << log;
  // 1 is the stub's code for an installed patch, not a failure.
  EXPECT_EQ(dos.ExitCode("2"), 1);
  EXPECT_EQ(ReadFile(dos / "A.DAT"), a.newData);
  EXPECT_EQ(ReadFile(dos / "B.DAT"), b.newData);
  EXPECT_EQ(dos.ExitCode("3"), 100);
  EXPECT_NE(Text(ReadFile(dos / "USAGE.TXT")).find("TRZ2EXE <trz_file>"),
            std::string::npos);
  EXPECT_EQ(dos.ExitCode("4"), 100);
  // Covers runs 4 and 5 together: both name X.EXE as the package, and neither a pattern without
  // matches nor a rejected target may create it.
  EXPECT_FALSE(Exists(dos / "X.EXE"));
  EXPECT_EQ(dos.ExitCode("5"), 100);
  EXPECT_NE(Text(ReadFile(dos / "TARGET.TXT")).find("Unknown target linux"),
            std::string::npos);

  // The host builder, given the modules in the order DOS found them,
  // writes the same package.
  size_t posA = log.find("MODS\\A.TRZ"), posB = log.find("MODS\\B.TRZ");
  // A wildcard yields files in directory order, which need not be alphabetical, so the order is
  // taken from where each name first appears in the log. If B.TRZ is logged first, the host
  // builder gets B before A; otherwise the packages could hold the same modules and still differ.
  ASSERT_NE(posA, std::string::npos);
  ASSERT_NE(posB, std::string::npos);
  std::string first = posA < posB ? "MODS/A.TRZ" : "MODS/B.TRZ";
  std::string second = posA < posB ? "MODS/B.TRZ" : "MODS/A.TRZ";
  // The leading :: is needed because testing::Test has a member Run of its own, which would hide
  // the global function.
  RunResult host = ::Run({BuiltProgram("trz2exe"), "--target=dos", first, second,
                        "HOST.EXE"}, dos / "");
  ASSERT_EQ(host.exitCode, 0) << host.out;
  EXPECT_EQ(ReadFile(dos / "HOST.EXE"), ReadFile(dos / "PATCH.EXE"));
}

// Forty modules named 1 to 40 fill 113 of the command tail's 127 bytes;
// every one goes into the package, and none is written over.
TEST_F(DosBuilder, TakesEveryArgumentOfTheCommandLine) {
  DosBoxCase dos;
  dos.AddDosProgram("TRZ2EXE.EXE", "TRZ2EXE.EXE");
  std::string command = "TRZ2EXE.EXE";
  std::vector<std::string> hostArgs = {BuiltProgram("trz2exe"), "--target=dos"};
  std::vector<Bytes> modules;
  for (int i = 1; i <= 40; ++i) {
    std::string name = std::to_string(i);
    // The number goes into the stored name too (F1.DAT to F40.DAT), so the listing can tell which
    // module came last.
    modules.push_back(BuildModule(SmallFixture("F" + name + ".DAT", uint8_t(i))));
    WriteFile(dos / name, modules.back());
    command += " " + name;
    hostArgs.push_back(name);
  }
  hostArgs.push_back("HOST.EXE");
  dos.Program(command + " P.EXE > BUILD.TXT", "1");
  dos.Program("P.EXE -V", "2");
  ASSERT_TRUE(dos.Run());

  EXPECT_EQ(dos.ExitCode("1"), 0);
  std::string log = Text(ReadFile(dos / "BUILD.TXT"));
  for (int i = 1; i <= 40; ++i) {
    std::string name = std::to_string(i);
    // The names count from 1 and the vector from 0, so file 40 is compared with modules[39].
    EXPECT_EQ(ReadFile(dos / name), modules[i - 1]) << name;
    // The line end belongs to the search text: without it, looking for module 1 would also succeed
    // on "- Adding: 10".
    EXPECT_NE(log.find("- Adding: " + name + "\r\n"), std::string::npos) << name;
  }
  EXPECT_EQ(dos.ExitCode("2"), 0);
  std::vector<std::string> rows = dos.Screen("2");
  ASSERT_FALSE(rows.empty());
  // The last row carries both the running number and the stored name, so a dropped or reordered
  // last module shows here.
  EXPECT_EQ(rows.back(), "#40-F40.DAT=>F40.DAT");
  ASSERT_EQ(::Run(hostArgs, dos / "").exitCode, 0);
  EXPECT_EQ(ReadFile(dos / "P.EXE"), ReadFile(dos / "HOST.EXE"));
}

// DOS knows a file by its canonical name: a package name that is an input
// under another spelling, or through a pattern, is refused and the input
// kept; an older package that is no input is replaced.
TEST_F(DosBuilder, RefusesToWriteOverAnInputUnderAnyName) {
  DosBoxCase dos;
  dos.AddDosProgram("TRZ2EXE.EXE", "TRZ2EXE.EXE");
  ASSERT_EQ(system(("mkdir '" + (dos / "MODS") + "'").c_str()), 0);
  Bytes a = BuildModule(SmallFixture("A.DAT", 3)), b = BuildModule(SmallFixture("B.DAT", 5));
  WriteFile(dos / "A.TRZ", a);
  WriteFile(dos / "B.TRZ", b);
  WriteFile(dos / "MODS/C.TRZ", a);
  WriteFile(dos / "P.EXE", ToBytes("an older package"));
  // The same file in another case and with a folder prefix; a plain comparison of the two strings
  // would miss it.
  dos.Program("TRZ2EXE.EXE A.TRZ .\\a.trz > OUT1.TXT", "1");
  // B.TRZ is an input only through the expanded pattern, so the check has to look at the files
  // found, not at the arguments typed.
  dos.Program("TRZ2EXE.EXE *.TRZ B.TRZ > OUT2.TXT", "2");
  dos.Program("cd MODS", "3");
  // Run from inside MODS, so the relative C.TRZ and the absolute path through .. meet in one file.
  // The output goes one folder up, where the loop below looks for all three logs.
  dos.Program("..\\TRZ2EXE.EXE C.TRZ C:\\MODS\\..\\MODS\\C.TRZ > ..\\OUT4.TXT", "4");
  dos.Program("cd ..", "5");
  dos.Program("TRZ2EXE.EXE A.TRZ p.exe > OUT6.TXT", "6");
  ASSERT_TRUE(dos.Run());

  for (const char* tag : {"1", "2", "4"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(dos.ExitCode(tag), 1);
    std::string out = Text(ReadFile(dos / ("OUT" + std::string(tag) + ".TXT")));
    EXPECT_NE(out.find(": it is the input "), std::string::npos) << out;
  }
  EXPECT_EQ(ReadFile(dos / "A.TRZ"), a);
  EXPECT_EQ(ReadFile(dos / "B.TRZ"), b);
  EXPECT_EQ(ReadFile(dos / "MODS/C.TRZ"), a);
  EXPECT_EQ(dos.ExitCode("6"), 0);
  Bytes package = ReadFile(dos / "P.EXE"), stub = ReadFile(DosProgram("TRZSPU.EXE"));
  // The old P.EXE held only a short text, so this size shows that it was replaced; it also keeps
  // std::equal from reading past the end of the package.
  ASSERT_GT(package.size(), stub.size() + a.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
}

// The host builder's targets, without DOSBox.
TEST(BuilderTarget, ChoosesTheStubAndRejectsUnknownTargets) {
  ScratchDir dir;
  WriteFile(dir / "A.TRZ", BuildModule(SmallFixture("A.DAT", 3)));
  Bytes dosStub = ReadFile(DosProgram("TRZSPU.EXE"));
  Bytes hostStub = ReadFile(BuiltProgram("trzspu"));
  struct Case {
    std::vector<std::string> options;
    // The stub whose bytes the package must begin with. The cases show that no option means the
    // host's stub and that the last --target wins when several are given.
    const Bytes* stub;
  } cases[] = {{{"--target=dos"}, &dosStub},
               {{}, &hostStub},
               {{"--target=linux", "--target=dos"}, &dosStub}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {BuiltProgram("trz2exe")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"A.TRZ", "P.EXE"});
    ASSERT_EQ(::Run(argv, dir.path()).exitCode, 0);
    // Each case writes P.EXE again. Neighbouring cases expect different stubs, so a package left
    // from the case before would not pass.
    Bytes package = ReadFile(dir / "P.EXE");
    ASSERT_GT(package.size(), c.stub->size());
    EXPECT_TRUE(std::equal(c.stub->begin(), c.stub->end(), package.begin()));
  }

  RunResult unknown =
      ::Run({BuiltProgram("trz2exe"), "--target=amiga", "A.TRZ", "Q.EXE"}, dir.path());
  EXPECT_EQ(unknown.exitCode, 100);
  EXPECT_NE(unknown.out.find("Unknown target amiga"), std::string::npos);
  EXPECT_FALSE(Exists(dir / "Q.EXE"));

  RunResult help = ::Run({BuiltProgram("trz2exe"), "--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("linux (default) dos"), std::string::npos) << help.out;
}

}  // namespace
