// The DOS platform layer's safe-replacement, attribute, identity and
// stop-request calls, each run in DOSBox through PROBE.EXE, on C: (a host
// folder) and on A: (a floppy image, which keeps the read-only attribute).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/dos/dosbox_case.h"

namespace {

class DosPlatform : public DosBoxTest {};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(Text(ReadFile(path)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Returns the temporary name PROBE printed, or "".
std::string TempName(const DosBoxCase& dos, const std::string& file) {
  std::vector<std::string> lines = Lines(dos / file);
  return lines.empty() ? "" : lines[0];
}

TEST_F(DosPlatform, TemporaryFilesMoveIntoPlaceOrDisappear) {
  DosBoxCase dos;
  dos.AddDosProgram("PROBE.EXE", "PROBE.EXE");
  ASSERT_EQ(system(("mkdir '" + (dos / "DIR") + "'").c_str()), 0);
  WriteFile(dos / "T.DAT", ToBytes("old"));
  dos.AddDisk({{"RO.DAT", ToBytes("keep"), true}, {"W.DAT", ToBytes("old")}});
  dos.Program("PROBE put T.DAT new > P1.TXT", "1");
  dos.Program("PROBE put DIR\\N.DAT made > P2.TXT", "2");
  dos.Program("PROBE leave DIR\\T.DAT > P3.TXT", "3");
  dos.Program("PROBE put A:D.DAT made > P4.TXT", "4");
  dos.Program("PROBE put Q:\\X.DAT none > P5.TXT", "5");
  dos.Program("a:", "6");
  dos.Program("C:\\PROBE put RO.DAT no > C:\\P7.TXT", "7");
  dos.Program("C:\\PROBE put W.DAT new > C:\\P8.TXT", "8");
  ASSERT_TRUE(dos.Run());

  // Each temporary name is 8.3 in the target's folder, drive or not.
  const std::regex name("TRZ[0-9A-F]{5}\\.\\$\\$\\$");
  EXPECT_EQ(dos.ExitCode("1"), 0);
  EXPECT_TRUE(std::regex_match(TempName(dos, "P1.TXT"), name)) << TempName(dos, "P1.TXT");
  EXPECT_EQ(Text(ReadFile(dos / "T.DAT")), "new");
  EXPECT_EQ(dos.ExitCode("2"), 0);
  EXPECT_EQ(TempName(dos, "P2.TXT").substr(0, 4), "DIR\\");
  EXPECT_EQ(Text(ReadFile(dos / "DIR/N.DAT")), "made");
  // A temporary file still open when main returns is removed at exit.
  EXPECT_EQ(dos.ExitCode("3"), 0);
  EXPECT_EQ(TempName(dos, "P3.TXT").substr(0, 4), "DIR\\");
  EXPECT_EQ(ListFolder(dos / "DIR"), std::vector<std::string>{"N.DAT"});
  EXPECT_EQ(dos.ExitCode("4"), 0);
  EXPECT_EQ(TempName(dos, "P4.TXT").substr(0, 2), "A:");
  EXPECT_EQ(dos.ExitCode("5"), 1);
  // A read-only target is neither deleted nor replaced.
  EXPECT_EQ(dos.ExitCode("7"), 2);
  EXPECT_EQ(dos.ExitCode("8"), 0);

  EXPECT_EQ(dos.DiskFiles(), (std::vector<std::string>{"D.DAT", "RO.DAT", "W.DAT"}));
  EXPECT_EQ(Text(ReadFile(dos.OnDisk("D.DAT"))), "made");
  EXPECT_EQ(Text(ReadFile(dos.OnDisk("RO.DAT"))), "keep");
  EXPECT_EQ(Text(ReadFile(dos.OnDisk("W.DAT"))), "new");
  EXPECT_EQ(dos.UserFiles(),
            (std::vector<std::string>{"DIR", "P1.TXT", "P2.TXT", "P3.TXT", "P4.TXT",
                                      "P5.TXT", "P7.TXT", "P8.TXT", "PROBE.EXE",
                                      "T.DAT"}));
}

// PROBE stat prints per path: exists, regular, writable, then the identity's
// four words or "-".
TEST_F(DosPlatform, OneFileHasOneIdentityUnderEverySpelling) {
  DosBoxCase dos;
  dos.AddDosProgram("PROBE.EXE", "PROBE.EXE");
  ASSERT_EQ(system(("mkdir '" + (dos / "DIR") + "'").c_str()), 0);
  WriteFile(dos / "DIR/A.TRZ", ToBytes("a"));
  WriteFile(dos / "DIR/B.TRZ", ToBytes("b"));
  dos.AddDisk({{"RO.DAT", ToBytes("keep"), true}, {"W.DAT", ToBytes("old")}});
  dos.Program("cd DIR", "1");
  dos.Program("..\\PROBE stat A.TRZ a.trz .\\A.TRZ ..\\dir\\A.TRZ C:\\DIR\\A.TRZ "
              "C:A.TRZ B.TRZ NONE.TRZ ..\\DIR A:RO.DAT A:W.DAT > ..\\ST.TXT",
              "2");
  ASSERT_TRUE(dos.Run());
  ASSERT_EQ(dos.ExitCode("2"), 0);

  std::vector<std::string> lines = Lines(dos / "ST.TXT");
  ASSERT_EQ(lines.size(), 11u);
  const std::string& a = lines[0];
  EXPECT_EQ(a.substr(0, 6), "1 1 1 ");
  EXPECT_EQ(a.size(), 6u + 4 * 9);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(lines[i], a) << i;
  EXPECT_EQ(lines[6].substr(0, 6), "1 1 1 ");
  EXPECT_NE(lines[6], a);
  EXPECT_EQ(lines[7], "0 0 1 -");
  EXPECT_EQ(lines[8].substr(0, 6), "1 0 1 ");  // a folder is not regular
  EXPECT_EQ(lines[9].substr(0, 6), "1 1 0 ");  // read-only
  EXPECT_EQ(lines[10].substr(0, 6), "1 1 1 ");
}

// PROBE break raises int 23h (as DOS does on Ctrl-C) and int 24h (as on a
// disk error, with "fail" allowed) itself, then returns Interrupted().
TEST_F(DosPlatform, CtrlCIsNotedAndADiskErrorFailsTheCall) {
  DosBoxCase dos;
  dos.AddDosProgram("PROBE.EXE", "PROBE.EXE");
  dos.Program("PROBE vectors > V1.TXT", "1");
  dos.Program("PROBE break > B.TXT", "2");
  dos.Program("PROBE vectors > V2.TXT", "3");
  ASSERT_TRUE(dos.Run());

  // Both vectors point into the program while it runs; the stop request
  // is noted (130), the program goes on, and the critical error handler
  // answers 3, "fail".
  EXPECT_EQ(dos.ExitCode("2"), 130);
  EXPECT_EQ(Lines(dos / "B.TXT"),
            std::vector<std::string>{"1 1 00000000 00000082 00000003 "});
  EXPECT_EQ(dos.ExitCode("3"), 0);
  EXPECT_FALSE(Lines(dos / "V1.TXT").empty());
  EXPECT_EQ(Lines(dos / "V2.TXT"), Lines(dos / "V1.TXT"));
}

}  // namespace
