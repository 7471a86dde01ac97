// The package for DOS and Windows: one file whose PE image Windows runs and
// whose DOS program DOS loads; from the same bytes it installs in DOSBox
// and under wine, leaving the files the host stub leaves.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/bytes.h"
#include "tests/dos/dosbox_case.h"
#include "tests/windows/wine_case.h"

namespace {

// Checks the joined package twice: byte by byte against the two programs it is made of, then by
// installing it in DOSBox and under wine. The install test gives the same bytes to both systems
// and the same old files to three folders, the third being patched by the host's own stub. That
// host folder is the reference for names and contents. DataFixture has different old and new
// names, so it covers a new file written beside the old one, while GameFixture covers patching in
// place with a backup.
ModuleFixture DataFixture() {
  ModuleFixture fixture;
  fixture.oldName = "LEVELS.DAT";
  fixture.newName = "LEVELS.NEW";
  fixture.oldData = Pattern(5000, 3);
  fixture.newData = Pattern(6000, 4);
  return fixture;
}

bool ScreenHas(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

// The layout: the PE file as linked, its MZ header carrying the DOS
// program's load fields, then the DOS program at a paragraph boundary.
TEST(DualTarget, JoinsThePeFileAndTheDosProgramWithinItsSize) {
  ScratchDir dir;
  std::string path = HostPackage(dir.path(), {GameFixture("")}, "dos+windows");
  Bytes package = ReadFile(path);
  Bytes pe = ReadFile(WindowsProgram("trzspu.exe"));
  Bytes dos = ReadFile(DosProgram("TRZSPU.EXE"));
  ASSERT_GT(package.size(), 512u);
  // The directory fills the last 512 bytes, and its first entry is where the first module starts,
  // which is also the length of the joined stub.
  uint32_t stub = LoadLe32(&package[package.size() - 512]);
  // Rounds up to a multiple of 16: a PE file of 1000 bytes gives 1008.
  uint32_t code = (pe.size() + 15) / 16 * 16;
  const uint32_t kDosHeader = 32;
  ASSERT_EQ(stub, code + dos.size() - kDosHeader);
  EXPECT_LE(stub, 48u * 1024);

  EXPECT_EQ(LoadLe16(&package[0]), 0x5A4D);  // "MZ"
  // The MZ header holds the bytes used in the last 512-byte page, then the page count. A stub of
  // 1300 bytes gives 276 and 3, as two full pages and 276 bytes make 1300.
  EXPECT_EQ(LoadLe16(&package[2]), stub % 512);
  EXPECT_EQ(LoadLe16(&package[4]), (stub + 511) / 512);
  EXPECT_EQ(LoadLe16(&package[6]), 0);  // relocations
  // The header size in paragraphs. DOS loads what follows the header, so counting the whole PE
  // file as header makes it start at the DOS program.
  EXPECT_EQ(LoadLe16(&package[8]), code / 16);
  // These fields hold the memory needs, the stack and the entry point, which must be the DOS
  // program's own.
  EXPECT_TRUE(std::equal(dos.begin() + 0x0A, dos.begin() + 0x18, package.begin() + 0x0A));
  // From here on the PE file is unchanged, including the field at 0x3C by which Windows finds the
  // PE header.
  EXPECT_TRUE(std::equal(pe.begin() + 0x18, pe.end(), package.begin() + 0x18));
  EXPECT_TRUE(std::all_of(package.begin() + pe.size(), package.begin() + code,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(dos.begin() + kDosHeader, dos.end(), package.begin() + code));

  RunResult help = ::Run({BuiltProgram("trz2exe"), "--help"}, dir.path());
  EXPECT_NE(help.out.find("linux (default) dos windows dos+windows\n"), std::string::npos)
      << help.out;
}

class DualPackage : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    // A skip in WineTest::SetUp returns only from that function, so this check runs as well;
    // either skip keeps the test body from running.
    if (TRZ_DOSBOX[0] == 0) GTEST_SKIP() << "dosbox is not installed";
  }
};

TEST_F(DualPackage, InstallsInDosBoxAndUnderWineLikeTheHostStub) {
  std::vector<ModuleFixture> fixtures = {GameFixture(), DataFixture()};
  DosBoxCase dos;
  Bytes package = ReadFile(HostPackage(dos / "", fixtures, "dos+windows"));
  ScratchDir wine, host;
  WriteFile(wine / "PATCH.EXE", package);
  HostPackage(host.path(), fixtures, "");
  for (const std::string& folder : {dos / "", wine.path() + "/", host.path() + "/"})
    for (const ModuleFixture& f : fixtures) WriteFile(folder + f.oldName, f.oldData);

  dos.Program("PATCH.EXE", "1");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("1"), 1);
  EXPECT_TRUE(ScreenHas(dos.Screen("1"), "TRZ SPU V1.60 - TRZ Self Patch Utility (Dos)"));
  RunResult windows = RunWine(wine / "PATCH.EXE", {}, wine.path());
  EXPECT_EQ(windows.exitCode, 1) << windows.console;
  EXPECT_TRUE(HasLine(windows.console, "TRZ SPU V1.60 - TRZ Self Patch Utility (Windows)"))
      << windows.console;
  ASSERT_EQ(::Run({host / "PATCH.EXE"}, host.path()).exitCode, 1);

  // GAME.EXE is replaced and leaves GAME.OLD; LEVELS.DAT stays and gains LEVELS.NEW.
  std::vector<std::string> names = ListFolder(host.path());
  ASSERT_EQ(names, (std::vector<std::string>{"GAME.EXE", "GAME.OLD", "LEVELS.DAT",
                                             "LEVELS.NEW", "PATCH.EXE"}));
  EXPECT_EQ(dos.UserFiles(), names);
  EXPECT_EQ(ListFolder(wine.path()), names);
  for (const std::string& name : names) {
    // The host's package was built for another target, so its bytes are not comparable.
    if (name == "PATCH.EXE") continue;
    EXPECT_EQ(ReadFile(dos / name), ReadFile(host / name)) << name;
    EXPECT_EQ(ReadFile(wine / name), ReadFile(host / name)) << name;
  }
  EXPECT_EQ(ModifyTime(wine / "GAME.EXE"), ModifyTime(host / "GAME.EXE"));
}

}  // namespace
