// The wine harness: headless wine in the run's prefix (TRZ_WINEPREFIX),
// the builder's packages, and programs held by a full output pipe.
#include "tests/windows/wine_case.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Starts Windows programs under wine for the tests, either to their end or held midway.
// WineCommand builds the one command line that RunWine and HeldRun share, with the settings passed
// through env. HeldRun hands its child a standard output pipe that is already full, so the child
// stops at its first write there. The test then calls WaitFor, Signal and Finish in that order,
// since Finish empties the pipe and lets the program go on.
std::string Prefix() { return TRZ_WINEPREFIX; }

// The command that runs `program` under wine: the run's prefix, no debug
// output, and no offer to install Mono or Gecko.
std::vector<std::string> WineCommand(const std::string& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", "WINEPREFIX=" + Prefix(),
                                   "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                   TRZ_WINE, program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

void WineTest::SetUp() {
  if (TRZ_WINE[0] == 0) GTEST_SKIP() << "wine is not installed";
  struct stat info;
  ASSERT_EQ(stat((Prefix() + "/drive_c/windows/system32/kernel32.dll").c_str(), &info), 0)
      << "no wine prefix at " << Prefix() << ": run the tests through ctest";
}

std::string WindowsProgram(const std::string& name) {
  return std::string(TRZ_WINDOWS_DIR) + "/" + name;
}

RunResult RunWine(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd) {
  return Run(WineCommand(program, args), cwd, 60);
}

bool HasLine(const std::string& text, const std::string& line) {
  // The added line break lets the first line match; a last line without "\r\n" does not.
  return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

HeldRun::HeldRun(const std::string& program, const std::string& cwd) {
  int out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends; the copies made by dup2 stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  // Non-blocking only while filling, so that the loop ends when the pipe is full. The flag is
  // shared with the child's copy, so it must be cleared again for the child's write to block.
  fcntl(out[1], F_SETFL, O_NONBLOCK);
  char fill[4096] = {};
  while (write(out[1], fill, sizeof fill) > 0) {}
  fcntl(out[1], F_SETFL, 0);
  std::vector<std::string> command = WineCommand(program, {});
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write ends left open, the reads would never see the end of the output.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

HeldRun::~HeldRun() {
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
  // A result of 0 means the child is still running, as after a failed assertion, so it is killed
  // and then reaped.
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool HeldRun::WaitFor(const std::string& text) {
  char buffer[4096];
  // Reads only standard error, which leaves the standard output pipe full and the program held.
  while (console_.find(text) == std::string::npos) {
    ssize_t n = read(err_, buffer, sizeof buffer);
    if (n <= 0) return false;
    console_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void HeldRun::Signal(int number) { kill(pid_, number); }

int HeldRun::Finish() {
  char buffer[4096];
  while (read(out_, buffer, sizeof buffer) > 0) {}
  WaitFor("\x01");  // reads standard error to its end
  int status = 0;
  waitpid(pid_, &status, 0);
  // Keeps the destructor from waiting for or killing a process that has already been reaped.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
