// The Windows stub under wine: packages written on the host with
// --target=windows install in place with a backup and the module's times,
// list, ask for passwords, refuse a damaged directory and a read-only
// target, name files in UTF-8 or code page 437, and stop on Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/windows/wine_case.h"

namespace {

ModuleFixture DataFixture(const std::string& name) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = name;
  fixture.oldData = Pattern(5000, 3);
  fixture.newData = Pattern(6000, 3);
  return fixture;
}

class WindowsPackage : public WineTest {};

TEST_F(WindowsPackage, InstallsInPlaceWithABackupAndTheModulesTimesThenSays11) {
  ModuleFixture fixture = GameFixture();
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {fixture}, "windows");
  WriteFile(dir / "GAME.EXE", fixture.oldData);
  SetTimes(dir / "GAME.EXE", 1200000000, 1200000000);

  RunResult first = RunWine(package, {}, dir.path());
  EXPECT_EQ(first.exitCode, 1) << first.console;
  // Only the progress marks go to standard output.
  EXPECT_FALSE(first.out.empty());
  EXPECT_EQ(first.out.find_first_not_of('#'), std::string::npos) << first.out;
  EXPECT_EQ(first.console.find("\r\nTRZ SPU V1.60 - TRZ Self Patch Utility (Windows)\r\n"), 0u)
      << first.console;
  EXPECT_TRUE(HasLine(first.console, "Renaming: GAME.EXE to GAME.OLD")) << first.console;
  EXPECT_TRUE(HasLine(first.console, "Adds level 9.")) << first.console;
  // The times first: reading the files may move their access times.
  EXPECT_EQ(ModifyTime(dir / "GAME.EXE"), fixture.modifyTime);
  EXPECT_EQ(AccessTime(dir / "GAME.EXE"), fixture.accessTime);
  EXPECT_EQ(ModifyTime(dir / "GAME.OLD"), 1200000000);
  EXPECT_EQ(ReadFile(dir / "GAME.EXE"), fixture.newData);
  EXPECT_EQ(ReadFile(dir / "GAME.OLD"), fixture.oldData);
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"GAME.EXE", "GAME.OLD", "PATCH.EXE"}));

  RunResult second = RunWine(package, {}, dir.path());
  EXPECT_EQ(second.exitCode, 11);
  EXPECT_TRUE(HasLine(second.console, "NEW file was already patched!")) << second.console;
}

TEST_F(WindowsPackage, ListsOnTheConsoleAndRejectsBadOptions) {
  ModuleFixture data = DataFixture("LEVELS.DAT");
  data.newName = "LEVELS.NEW";
  data.password = "pw";
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {GameFixture(), data}, "windows");
  RunResult list = RunWine(package, {"-V"}, dir.path());
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_TRUE(HasLine(list.console, "#01-GAME.EXE=>GAME.EXE ")) << list.console;
  EXPECT_TRUE(HasLine(list.console, "#02-LEVELS.DAT=>LEVELS.NEW *PWD*")) << list.console;
  EXPECT_EQ(list.out, "");
  RunResult help = RunWine(package, {"-?"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(HasLine(help.console, "Use -V switch to view contents of this archive."));
  EXPECT_EQ(RunWine(package, {"-X"}, dir.path()).exitCode, 100);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"PATCH.EXE"});
}

TEST_F(WindowsPackage, ProtectedModuleNeedsItsPassword) {
  ModuleFixture fixture = GameFixture();
  fixture.password = "Secret";
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {fixture}, "windows");
  WriteFile(dir / "GAME.EXE", fixture.oldData);
  RunResult none = RunWine(package, {}, dir.path());
  EXPECT_EQ(none.exitCode, 12);
  EXPECT_TRUE(HasLine(none.console, "Wrong password!")) << none.console;
  EXPECT_EQ(RunWine(package, {"-Psecret"}, dir.path()).exitCode, 12);
  EXPECT_EQ(ReadFile(dir / "GAME.EXE"), fixture.oldData);
  EXPECT_EQ(RunWine(package, {"-PSecret"}, dir.path()).exitCode, 1);
  EXPECT_EQ(ReadFile(dir / "GAME.EXE"), fixture.newData);
}

TEST_F(WindowsPackage, DamagedDirectoryEndsWith101) {
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {GameFixture()}, "windows");
  Bytes bytes = ReadFile(package);
  bytes[bytes.size() - 2] ^= 0x01;  // the count's complement
  WriteFile(package, bytes);
  RunResult run = RunWine(package, {}, dir.path());
  EXPECT_EQ(run.exitCode, 101);
  EXPECT_TRUE(HasLine(run.console, "Internal error: file corrupted!")) << run.console;
}

// Names in UTF-8 and in code page 437 (0x81 is "ü", 0x94 "ö"), also a
// folder in UTF-8 holding a name in code page 437: wine keeps UTF-8 names
// on Linux, so each file shows under its UTF-8 name.
TEST_F(WindowsPackage, NamesInUtf8OrCodePage437ReachTheirFiles) {
  ModuleFixture utf8 = DataFixture("Gr\xc3\xbc\xc3\x9f" "e.txt");
  ModuleFixture dos = DataFixture("\x81" "BER.DAT");
  ModuleFixture mixed = DataFixture("M\xc3\xbcller\\\x94L.DAT");
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {utf8, dos, mixed}, "windows");
  ASSERT_EQ(mkdir((dir / "M\xc3\xbcller").c_str(), 0755), 0);
  WriteFile(dir / "Gr\xc3\xbc\xc3\x9f" "e.txt", utf8.oldData);
  WriteFile(dir / "\xc3\xbc" "BER.DAT", dos.oldData);
  WriteFile(dir / "M\xc3\xbcller/\xc3\xb6L.DAT", mixed.oldData);
  RunResult run = RunWine(package, {}, dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_TRUE(HasLine(run.console, "Patching Gr\xc3\xbc\xc3\x9f" "e.txt...")) << run.console;
  EXPECT_TRUE(HasLine(run.console, "Patching \xc3\xbc" "BER.DAT...")) << run.console;
  EXPECT_EQ(ReadFile(dir / "Gr\xc3\xbc\xc3\x9f" "e.txt"), utf8.newData);
  EXPECT_EQ(ReadFile(dir / "\xc3\xbc" "BER.DAT"), dos.newData);
  EXPECT_EQ(ReadFile(dir / "\xc3\xbc" "BER.OLD"), dos.oldData);
  EXPECT_EQ(ReadFile(dir / "M\xc3\xbcller/\xc3\xb6L.DAT"), mixed.newData);
  EXPECT_EQ(ReadFile(dir / "M\xc3\xbcller/\xc3\xb6L.OLD"), mixed.oldData);
}

// A read-only file (wine shows a file without write permission as
// read-only) ends with 8 before any backup; a writable one beside it is
// patched first.
TEST_F(WindowsPackage, ReadOnlyTargetEndsWith8AndStaysUntouched) {
  ModuleFixture data = DataFixture("DATA.DAT"), game = GameFixture();
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {data, game}, "windows");
  WriteFile(dir / "DATA.DAT", data.oldData);
  WriteFile(dir / "GAME.EXE", game.oldData);
  chmod((dir / "GAME.EXE").c_str(), 0444);
  RunResult run = RunWine(package, {}, dir.path());
  EXPECT_EQ(run.exitCode, 8);
  EXPECT_TRUE(HasLine(run.console, "Can't create NEW file !")) << run.console;
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"DATA.DAT", "DATA.OLD", "GAME.EXE", "PATCH.EXE"}));
  EXPECT_EQ(ReadFile(dir / "DATA.DAT"), data.newData);
  EXPECT_EQ(ReadFile(dir / "GAME.EXE"), game.oldData);
}

// Wine turns SIGINT into a console Ctrl-C, whose handler runs on a thread
// wine starts for it. The run waits at its first progress mark, decoding
// under way, until the signal has come and that thread has had time to
// run; a few megabytes are left to decode after.
TEST_F(WindowsPackage, CtrlCStopsCleanlyWith130) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = "GAME.EXE";
  fixture.oldData = Pattern(4 << 20, 77);
  fixture.newData = fixture.oldData;
  for (size_t i = 0; i < fixture.newData.size(); i += 301) fixture.newData[i] ^= 0x20;
  fixture.blockSize = 32;
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {fixture}, "windows");
  WriteFile(dir / "GAME.EXE", fixture.oldData);
  HeldRun run(package, dir.path());
  ASSERT_TRUE(run.WaitFor("Working: 0% |     +     | 100%\rWorking: 0% |")) << run.console();
  run.Signal(SIGINT);
  usleep(500000);
  EXPECT_EQ(run.Finish(), 130);
  EXPECT_TRUE(EndsWith(run.console(),
                       "\r\nStopped: the file being patched keeps what it held.\r\n"))
      << run.console();
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"GAME.EXE", "GAME.OLD", "PATCH.EXE"}));
  EXPECT_EQ(ReadFile(dir / "GAME.EXE"), fixture.oldData);
}

}  // namespace
