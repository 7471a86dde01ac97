// End-to-end tests of what trzdiff tells after writing a module, --name,
// and --password asking twice on a terminal.
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

// Drives the built trzdiff inside scratch folders and checks its exit code, the two texts a run
// returns and the files it leaves behind. Diff puts the program's path before the arguments and
// runs it in cwd, so the relative names in each test resolve inside that test's ScratchDir. The
// package tests go one step further and run the package they made, to patch a file or to list its
// modules. The password test does not use Diff: DiffWithPassword forks trzdiff onto a
// pseudo-terminal and plays the typist.
RunResult Diff(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {BuiltProgram("trzdiff")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ::Run(argv, cwd);
}

TEST(TrzdiffReport, SaysWhatThePackageWillDoWithTheStoredNames) {
  ScratchDir dir;
  WriteFile(dir / "esbuild.old", Pattern(3000, 1));
  WriteFile(dir / "esbuild.new", Pattern(3000, 2));
  WriteFile(dir / "same", Pattern(3000, 1));
  // The third case shows that names differing only in case count as one file patched in place. The
  // backup name replaces an extension, GAME.EXE to GAME.OLD, or adds one where there is none,
  // esbuild to esbuild.OLD.
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"esbuild.old", "esbuild.new", "M.TRZ"},
       "the package builds esbuild.new from esbuild.old and keeps esbuild.old\n"},
      {{"--name=esbuild", "esbuild.old", "esbuild.new", "M.TRZ"},
       "the package patches esbuild in place and keeps the old one as esbuild.OLD\n"},
      {{"--old-name=GAME.EXE", "--new-name=game.exe", "esbuild.old", "esbuild.new", "M.TRZ"},
       "the package patches GAME.EXE in place and keeps the old one as GAME.OLD\n"},
      {{"--name=GAME.EXE", "esbuild.old", "same", "M.TRZ"},
       "OLD and NEW are identical: the module is valid, and a package reports the "
       "file as already patched\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Diff(c.args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.console;
    // The two blanks are part of the text searched for, so the indentation is checked too.
    EXPECT_NE(r.out.find("  " + c.said), std::string::npos) << r.out;
  }
  RunResult quiet = Diff({"-q", "esbuild.old", "esbuild.new", "M.TRZ"}, dir.path());
  EXPECT_EQ(quiet.out, "");
  RunResult both = Diff({"--name=A", "--old-name=B", "esbuild.old", "esbuild.new"},
                        dir.path());
  EXPECT_EQ(both.exitCode, 1) << both.console;
}

TEST(TrzdiffReport, TwoTreesBecomeOnePackageThatListsWhatItLeavesOut) {
  ScratchDir dir;
  Bytes game = Pattern(5000, 1), game2 = game;
  // One changed byte in the middle is enough to make GAME.EXE a file to patch.
  game2[2500] ^= 0x55;
  std::filesystem::create_directories(dir / "v1");
  std::filesystem::create_directories(dir / "v2/NEWDIR");
  WriteFile(dir / "v1/GAME.EXE", game);
  WriteFile(dir / "v1/GONE.TXT", ToBytes("deleted in v2"));
  WriteFile(dir / "v2/GAME.EXE", game2);
  WriteFile(dir / "v2/NEWDIR/F.TXT", ToBytes("in a new folder"));
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  RunResult r = Diff({"-r", "v1", "v2", "--package=out/patch"}, dir.path());
  // 7 means the package was written but some changes were left out, here a file in a new folder
  // and a deleted one.
  EXPECT_EQ(r.exitCode, 7) << r.console;
  EXPECT_NE(r.console.find("cannot express NEWDIR/F.TXT: its folder is new"),
            std::string::npos) << r.console;
  EXPECT_NE(r.console.find("cannot express GONE.TXT: deleted"), std::string::npos)
      << r.console;
  // The builder names the module as trzdiff wrote it, not by the folder.
  EXPECT_NE(r.out.find("- Adding: GAME.TRZ\n"), std::string::npos) << r.out;
  Bytes package = ReadFile(dir / "out/patch");
  Bytes stub = ReadFile(BuiltProgram("trzspu"));
  ASSERT_GT(package.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
  // The exact list also proves that GAME.TRZ, named in the builder's output, does not stay beside
  // the package.
  EXPECT_EQ(ListFolder(dir / "out"), std::vector<std::string>{"patch"});

  // The package patches a copy of v1.
  WriteFile(dir / "out/GAME.EXE", game);
  // Exit code 1 is the stub's answer after patching, as the file contents compared next confirm.
  RunResult installed = ::Run({dir / "out/patch"}, dir / "out");
  EXPECT_EQ(installed.exitCode, 1) << installed.console;
  EXPECT_EQ(ReadFile(dir / "out/GAME.EXE"), game2);

  RunResult noPackage = Diff({"-r", "v1", "v2", "out2", "--target=dos"}, dir.path());
  EXPECT_EQ(noPackage.exitCode, 1) << noPackage.console;
}

// Tree files whose names the builder would read as patterns ("*", "?")
// each become one module of the package; a name with "\\", which a module
// reads as a folder, is listed as not expressed.
TEST(TrzdiffReport, EveryTreeFileIsPackedOnceWhateverItsName) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "v1");
  std::filesystem::create_directories(dir / "v2");
  const char* names[] = {"a*.dat", "ab.dat", "a?.dat", "x\\y.dat"};
  // The seeds 10 to 13 and 20 to 23 give each name its own old and new contents, so no file is
  // skipped as unchanged.
  for (int i = 0; i < 4; ++i) {
    WriteFile(dir / "v1/" + names[i], Pattern(2000, 10 + i));
    WriteFile(dir / "v2/" + names[i], Pattern(2000, 20 + i));
  }
  RunResult r = Diff({"-r", "-q", "v1", "v2", "--package=patch"}, dir.path());
  EXPECT_EQ(r.exitCode, 7) << r.console;
  EXPECT_EQ(r.out, "");  // -q: neither trzdiff's lines nor the builder's
  EXPECT_NE(r.console.find("cannot express x\\y.dat: a module reads \\ in a name as /"),
            std::string::npos) << r.console;
  RunResult listed = ::Run({dir / "patch", "-V"}, dir.path());
  std::string shown = listed.console;
  // Each listed module carries one "#". The searches below would still pass if a name were packed
  // twice; the count of 3 would not.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '#'), 3) << shown;
  for (const char* name : {"a*.dat", "ab.dat", "a?.dat"})
    EXPECT_NE(shown.find(std::string(name) + "=>" + name), std::string::npos) << shown;
}

// Runs trzdiff --password on a terminal of its own, typing `typed` there
// once each prompt has shown. Returns the exit code; `shown` gets the
// terminal's text.
int DiffWithPassword(const std::string& cwd, const std::vector<std::string>& typed,
                     std::string* shown) {
  int master = -1, slave = -1;
  // The result -2 means no terminal could be opened, -1 that the child did not exit normally, 126
  // that its setup failed and 127 that trzdiff could not be started.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -2;
  std::string program = BuiltProgram("trzdiff");
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    // login_tty makes the slave side the child's controlling terminal and its standard input,
    // output and error.
    if (login_tty(slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), "--password", "-q", "a", "b", "M.TRZ",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  size_t prompts = 0;
  int status = 0;
  bool ended = false;
  // At most 400 rounds; when nothing is printed, each waits 25 ms, about 10 seconds in all.
  for (int waited = 0; waited < 400 && !ended; ++waited) {
    pollfd p = {master, POLLIN, 0};
    char buffer[256];
    // The child's exit is looked for only when no output is waiting, so its last words are read
    // first. The parent keeps the slave open, so the child's exit alone does not end the reads on
    // master.
    if (poll(&p, 1, 25) <= 0) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      continue;
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown->append(buffer, static_cast<size_t>(n));
    // Counts from the start of the text each time, because a prompt may arrive split over two
    // reads. With one prompt answered, the first ": " gives seen 1 and is passed over; the next
    // gives 2 and gets the second password.
    for (size_t at = 0, seen = 0; (at = shown->find(": ", at)) != std::string::npos;
         at += 2) {
      if (++seen > prompts && prompts < typed.size()) {
        // Typed once the echo is off: turning it off flushes earlier input.
        termios t{};
        // The slave shares the terminal's settings with the child, so its ECHO flag shows when the
        // child is ready. The wait ends after 200 steps of 10 ms.
        for (int w = 0; w < 200 && tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO); ++w)
          usleep(10000);
        std::string line = typed[prompts++] + "\n";
        if (write(master, line.data(), line.size()) < 0) break;
      }
    }
  }
  // Closing the master hangs up the terminal, so a child still waiting for input does not keep the
  // waitpid below blocked.
  close(master);
  close(slave);
  if (!ended) waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrzdiffReport, PasswordOnATerminalIsAskedTwiceAndMustMatch) {
  ScratchDir dir;
  WriteFile(dir / "a", Pattern(2000, 1));
  WriteFile(dir / "b", Pattern(2000, 2));
  std::string shown;
  // The two entries differ only in the case of the last letter, so the comparison must be exact.
  EXPECT_EQ(DiffWithPassword(dir.path(), {"secret", "secreT"}, &shown), 1) << shown;
  EXPECT_NE(shown.find("Again: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("the passwords differ"), std::string::npos) << shown;
  EXPECT_FALSE(Exists(dir / "M.TRZ"));

  // DiffWithPassword appends to shown and counts prompts from its start; old text would make it
  // type before the new prompts appear.
  shown.clear();
  EXPECT_EQ(DiffWithPassword(dir.path(), {"secret", "secret"}, &shown), 0) << shown;
  EXPECT_TRUE(Exists(dir / "M.TRZ"));
}

}  // namespace
