// trzdiff as a program, where it must not lose anything: outputs it
// refuses, the stop signals (at the password prompt and while a module is
// being written), and running out of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/support.h"

namespace {

RunResult Diff(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), BuiltProgram("trzdiff"));
  return Run(args, cwd);
}

// Every entry under `root` with what it is: a file's bytes, a link's
// target, or its kind.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().lexically_relative(root).generic_string();
    if (e.is_symlink())
      out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) {
      Bytes data = ReadFile(e.path().string());
      out[name] = "file " + std::string(data.begin(), data.end());
    } else {
      out[name] = e.is_directory() ? "folder" : "special";
    }
  }
  return out;
}

// Waits at most `seconds` for `pid`. Returns its status, or -1 when it had
// to be killed.
int WaitFor(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Inputs a, b and b.TRZ, and beside them a symlink to OLD, a hard link to
// NEW, a symlink to /dev/null, a FIFO and, where the system lets us make
// one, a device node of our own. Returns false without the device node.
bool MakeOutputFixture(const ScratchDir& dir) {
  WriteFile(dir / "a", ToBytes("old contents"));
  WriteFile(dir / "b", ToBytes("new contents"));
  WriteFile(dir / "b.TRZ", ToBytes("a NEW file named as a module"));
  EXPECT_EQ(symlink("a", (dir / "to-old").c_str()), 0);
  EXPECT_EQ(link((dir / "b").c_str(), (dir / "new-too").c_str()), 0);
  EXPECT_EQ(symlink("/dev/null", (dir / "to-null").c_str()), 0);
  EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  return mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

TEST(TrzdiffOutputs, AnInputOrWhatIsNoFileIsRefusedAndNothingChanges) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // in the fixture's folder
  } cases[] = {
      {"OLD by path", {"a", "b", "a"}},
      {"NEW by path", {"a", "b", "b"}},
      {"NEW by another spelling", {"a", "b", "../FOLDER/./b"}},
      {"NEW by the default module name", {"a", "b.TRZ"}},
      {"OLD through a symlink", {"a", "b", "to-old"}},
      {"NEW through a hard link", {"a", "b", "new-too"}},
      {"the comment's file", {"--comment-file=b.TRZ", "a", "b", "b.TRZ"}},
      {"the password's file", {"--password-file=b.TRZ", "a", "b", "b.TRZ"}},
      {"a symlink to /dev/null", {"a", "b", "to-null"}},
      {"a FIFO", {"a", "b", "fifo"}},
      {"a device node", {"a", "b", "device"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (!MakeOutputFixture(dir) && c.args.back() == "device") continue;
    std::vector<std::string> args = {"-q"};
    for (std::string a : c.args) {
      if (a.find("FOLDER") != std::string::npos)
        a.replace(a.find("FOLDER"), 6, std::filesystem::path(dir.path()).filename());
      args.push_back(a);
    }
    auto before = Snapshot(dir.path());
    RunResult r = Diff(args, dir.path());
    EXPECT_EQ(r.exitCode, 5) << r.console;
    EXPECT_NE(r.console.find("trzdiff: refusing to write"), std::string::npos) << r.console;
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(TrzdiffOutputs, AnOutdirThatIsOrIsInAnInputFolderIsRefused) {
  const char* outDirs[] = {"old", "old/../old", "./old/", "old-link", "old-link/out",
                           "new/sub", "new/sub/more/out"};
  for (const char* out : outDirs) {
    SCOPED_TRACE(out);
    ScratchDir dir;
    for (const char* d : {"old", "new", "new/sub"}) mkdir((dir / d).c_str(), 0755);
    WriteFile(dir / "old/APP.EXE", Pattern(3000, 1));
    WriteFile(dir / "new/APP.EXE", Pattern(3000, 2));
    WriteFile(dir / "new/sub/APP.TRZ", ToBytes("a NEW file named as a module"));
    ASSERT_EQ(symlink("old", (dir / "old-link").c_str()), 0);
    auto before = Snapshot(dir.path());
    RunResult r = Diff({"-r", "-q", "old", "new", out}, dir.path());
    EXPECT_EQ(r.exitCode, 5) << r.console;
    EXPECT_NE(r.console.find("trzdiff: refusing to write modules to"), std::string::npos)
        << r.console;
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// -r --package: what the builder would refuse after all the diffing is
// refused first, with the package's own name, and nothing is diffed.
TEST(TrzdiffOutputs, APackageTheBuilderWouldRefuseIsRefusedBeforeAnyWork) {
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    std::string said;
  } cases[] = {
      {{"--package=new/patch"}, 5,
       "trzdiff: refusing to write new/patch: it is inside the input folder new\n"},
      {{"--package=./old/../old/patch"}, 5,
       "trzdiff: refusing to write ./old/../old/patch: it is inside the input folder old\n"},
      {{"--package=folder"}, 5,
       "trzdiff: refusing to write folder: it exists and is not a regular file\n"},
      {{"--package=patch", "--target=vms"}, 1, "trzdiff: unknown target vms (this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    ScratchDir dir;
    for (const char* d : {"old", "new", "folder"}) mkdir((dir / d).c_str(), 0755);
    WriteFile(dir / "old/APP.EXE", Pattern(3000, 1));
    WriteFile(dir / "new/APP.EXE", Pattern(3000, 2));
    auto before = Snapshot(dir.path());
    std::vector<std::string> args = {"-r", "old", "new"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = Diff(args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.console;
    EXPECT_EQ(r.console.rfind(c.said, 0), 0u) << r.console;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Starts trzdiff --password on a terminal of its own and stops it at the
// prompt: by Ctrl-C typed on the terminal, or by a signal sent to it.
TEST(TrzdiffSignals, AStopAtThePasswordPromptGivesTheEchoBack) {
  ScratchDir dir;
  WriteFile(dir / "a", ToBytes("old contents"));
  WriteFile(dir / "b", ToBytes("new contents"));
  std::string program = BuiltProgram("trzdiff");
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> args = {program, "--password", "-q", "a", "b", "m.trz"};
    std::vector<char*> argv = Argv(args);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(master);
      if (login_tty(slave) != 0 || chdir(dir.path().c_str()) != 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string shown;
    for (int waited = 0; shown.find("Password: ") == std::string::npos && waited < 200;
         ++waited) {
      pollfd p = {master, POLLIN, 0};
      char buffer[256];
      ssize_t n = poll(&p, 1, 50) > 0 ? read(master, buffer, sizeof buffer) : 0;
      if (n > 0) shown.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    // At the prompt, with the echo off.
    termios t{};
    for (int waited = 0; waited < 200; ++waited) {
      ASSERT_EQ(tcgetattr(slave, &t), 0);
      if (!(t.c_lflag & ECHO)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(t.c_lflag & ECHO);
    if (stop == SIGINT)
      ASSERT_EQ(write(master, "\x03", 1), 1);
    else
      kill(pid, stop);
    int status = WaitFor(pid, 10);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), stop);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO);
    close(master);
    close(slave);
  }
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// Starts trzdiff in `cwd` with `args`, its standard streams on /dev/null.
pid_t StartQuietly(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), BuiltProgram("trzdiff"));
  std::vector<char*> argv = Argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits at most 120 s (a sanitized build on a loaded machine is slow) on
// the inotify descriptor `watch` for an entry whose name starts with
// `prefix`. Returns its name, empty when none came.
std::string AwaitEntry(int watch, const std::string& prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {watch, POLLIN, 0};
    alignas(inotify_event) char buffer[4096];
    ssize_t n = poll(&p, 1, 50) > 0 ? read(watch, buffer, sizeof buffer) : 0;
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) return e->name;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return "";
}

// SIGTERM the moment the module's temporary file appears: it is gone when
// trzdiff has ended, and so is any module.
TEST(TrzdiffSignals, TermWhileTheModuleIsWrittenLeavesNoTemporaryFile) {
  ScratchDir dir;
  // NEW of noise: a large module whose writing and checking take a while.
  WriteFile(dir / "old", Pattern(100000, 3));
  WriteFile(dir / "new", Pattern(16 << 20, 4));
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  pid_t pid = StartQuietly({"-q", "old", "new", "NEW.TRZ"}, dir.path());
  ASSERT_GE(pid, 0);
  std::string created = AwaitEntry(watch, "");
  kill(pid, SIGTERM);
  int status = WaitFor(pid, 120);
  close(watch);
  EXPECT_NE(created, "");
  ASSERT_TRUE(status != -1 && WIFSIGNALED(status))
      << "trzdiff ended before the signal: " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"new", "old"}));
}

// -r --package: each stop signal, sent once the first module has been
// moved into the temporary folder and while the second is being made,
// takes the folder away with both.
TEST(TrzdiffSignals, AStopWhileTreesArePackedLeavesNoTemporaryFolder) {
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop));
    ScratchDir dir;
    for (const char* d : {"old", "new"}) mkdir((dir / d).c_str(), 0755);
    WriteFile(dir / "old/A.DAT", Pattern(3000, 1));
    WriteFile(dir / "new/A.DAT", Pattern(3000, 2));
    WriteFile(dir / "old/B.DAT", Pattern(100000, 3));
    WriteFile(dir / "new/B.DAT", Pattern(16 << 20, 4));
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    pid_t pid = StartQuietly({"-r", "-q", "old", "new", "--package=patch"}, dir.path());
    ASSERT_GE(pid, 0);
    std::string folder = AwaitEntry(watch, ".trzdiff-");
    ASSERT_NE(folder, "");
    EXPECT_GE(inotify_add_watch(watch, (dir / folder).c_str(), IN_MOVED_TO), 0);
    // The first module may be in place before the watch starts.
    if (!Exists(dir / folder + "/A.TRZ")) {
      EXPECT_EQ(AwaitEntry(watch, "A.TRZ"), "A.TRZ");
    }
    kill(pid, stop);
    int status = WaitFor(pid, 120);
    close(watch);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status))
        << "trzdiff ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), stop);
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"new", "old"}));
  }
}

// -r --package: a stop while the builder writes the package ends trzdiff by
// that signal too, with neither the package nor the temporary folder left.
// The builder takes a few milliseconds: a run it finishes before the signal
// lands proves nothing and is tried again.
TEST(TrzdiffSignals, AStopWhileThePackageIsWrittenEndsTrzdiffByIt) {
  ScratchDir dir;
  for (const char* d : {"old", "new"}) mkdir((dir / d).c_str(), 0755);
  for (const char* name : {"/A.DAT", "/B.DAT"}) {
    WriteFile(dir / "old" + name, Pattern(100000, 3));
    WriteFile(dir / "new" + name, Pattern(16 << 20, 4));
  }
  int caught = 0;
  for (int attempt = 0; attempt < 5 && caught == 0; ++attempt) {
    unlink((dir / "patch").c_str());
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    pid_t pid = StartQuietly({"-r", "-q", "old", "new", "--package=patch"}, dir.path());
    ASSERT_GE(pid, 0);
    EXPECT_EQ(AwaitEntry(watch, ".patch.trz-").rfind(".patch.trz-", 0), 0u);
    kill(pid, SIGTERM);
    int status = WaitFor(pid, 120);
    close(watch);
    ASSERT_NE(status, -1);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    ++caught;
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"new", "old"}));
  }
  EXPECT_EQ(caught, 1) << "the builder always ended before the signal";
}

#if defined(__SANITIZE_ADDRESS__)
#define TRZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRZ_ADDRESS_SANITIZER 1
#endif
#endif

// The index of a 32 MiB OLD alone needs more than the 96 MiB allowed.
TEST(TrzdiffMemory, RunningOutGivesItsMessageAndCode) {
#ifdef TRZ_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
#endif
  ScratchDir dir;
  WriteFile(dir / "old", Pattern(32 << 20, 5));
  WriteFile(dir / "new", Pattern(1 << 20, 6));
  RunResult r = ::Run({"/bin/sh", "-c", "ulimit -v 98304 && exec \"$0\" \"$@\"",
                       BuiltProgram("trzdiff"), "-q", "old", "new", "NEW.TRZ"},
                      dir.path());
  EXPECT_EQ(r.exitCode, 8) << r.console;
  EXPECT_EQ(r.console, "trzdiff: out of memory\n");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"new", "old"}));
}

}  // namespace
