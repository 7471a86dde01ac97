// End-to-end safety of a running package: a stop request or a kill at any
// moment leaves the target holding OLD or NEW, and names or comments
// cannot drive the user's terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

// A module that patches APP.EXE in place: a few megabytes with scattered
// changes, so that decoding takes a while.
ModuleFixture LargeUpgrade() {
  ModuleFixture fixture;
  fixture.oldData = Pattern(6 << 20, 77);
  fixture.newData = fixture.oldData;
  for (size_t i = 0; i < fixture.newData.size(); i += 301) fixture.newData[i] ^= 0x20;
  fixture.blockSize = 32;
  return fixture;
}

// The names in `dir` other than the package and its modules.
std::vector<std::string> Left(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : ListFolder(dir))
    if (name != "patch" && name != "src") names.push_back(name);
  return names;
}

// A package started in its folder with standard output into a pipe that is
// full, so that the first progress mark waits until Drain() is called.
class HeldPackage {
 public:
  explicit HeldPackage(const PackageFolder& w) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    char fill[4096] = {};
    while (write(out[1], fill, sizeof fill) > 0) {}
    fcntl(out[1], F_SETFL, 0);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(w.path().c_str()) != 0) _exit(127);
      std::string program = w / "patch";
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~HeldPackage() {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads the console until it holds `text`. Returns false at its end.
  bool WaitFor(const std::string& text) {
    char buffer[4096];
    while (console_.find(text) == std::string::npos) {
      ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) return false;
      console_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  void Signal(int number) { kill(pid_, number); }
  // Empties standard output until the package ends; returns its exit code,
  // or -1 when a signal ended it.
  int Finish() {
    char buffer[4096];
    while (read(out_, buffer, sizeof buffer) > 0) {}
    WaitFor("\x01");  // reads the console to its end
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& console() const { return console_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string console_;
};

TEST(SafetyTest, AStopRequestWhileDecodingKeepsTheTargetAndRemovesTheTemporaryFile) {
  ModuleFixture fixture = LargeUpgrade();
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    w.Put("APP.EXE", fixture.oldData);
    HeldPackage run(w);
    ASSERT_TRUE(run.WaitFor("Working: 0% |     +     | 100%\rWorking: 0% |"));
    run.Signal(number);
    EXPECT_EQ(run.Finish(), 128 + number);
    EXPECT_TRUE(EndsWith(run.console(),
                         "\r\nStopped: the file being patched keeps what it held.\r\n"))
        << run.console();
    EXPECT_EQ(Left(w.path()), (std::vector<std::string>{"APP.EXE", "APP.OLD"}));
    EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.oldData);
    EXPECT_EQ(ReadFile(w / "APP.OLD"), fixture.oldData);
    unlink((w / "APP.OLD").c_str());
  }
}

// Starts the package and kills it after `delay` seconds, unless it ended.
void KillAfter(const PackageFolder& w, double delay) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(w.path().c_str()) != 0) _exit(127);
    std::string program = w / "patch";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct timespec pause = {static_cast<time_t>(delay),
                           static_cast<long>((delay - static_cast<time_t>(delay)) * 1e9)};
  nanosleep(&pause, nullptr);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(SafetyTest, AKillAtAnyMomentLeavesOldOrNewAndTheNextRunFinishes) {
  ModuleFixture fixture = LargeUpgrade();
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  w.Put("APP.EXE", fixture.oldData);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  ASSERT_EQ(w.RunPackage().exitCode, 1);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double whole = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;

  std::mt19937 random(12345);
  std::uniform_real_distribution<double> moment(0.0, whole * 1.1);
  for (int kill = 0; kill < 20; ++kill) {
    for (const std::string& name : Left(w.path())) unlink((w / name).c_str());
    w.Put("APP.EXE", fixture.oldData);
    double delay = moment(random);
    SCOPED_TRACE(delay);
    KillAfter(w, delay);

    Bytes target = ReadFile(w / "APP.EXE");
    EXPECT_TRUE(target == fixture.oldData || target == fixture.newData);
    bool oldKept = false;
    for (const std::string& name : Left(w.path()))
      oldKept = oldKept || ReadFile(w / name) == fixture.oldData;
    EXPECT_TRUE(oldKept);

    int again = w.RunPackage().exitCode;
    EXPECT_TRUE(again == 1 || again == 11) << again;
    EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
  }
}

TEST(SafetyTest, ControlCharactersInNamesAndCommentsReachTheConsoleAsQuestionMarks) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = "A\x1b[2JB";
  fixture.comment = "Line\tone\r\nbell\x07 osc\x1b]0;title\x07 csi\xc2\x9b" "1m del\x7f caf\xc3\xa9";
  fixture.oldData = Pattern(100, 5);
  fixture.newData = Pattern(120, 6);
  PackageFolder w(std::vector<ModuleFixture>{fixture});
  w.Put(fixture.oldName, fixture.oldData);
  RunResult r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find("Patching A?[2JB...\r\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Line\tone\r\nbell? osc?]0;title? csi??1m del? caf\xc3\xa9\r\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find('\x1b'), std::string::npos);
  EXPECT_EQ(ReadFile(w / fixture.newName), fixture.newData);
}

}  // namespace
