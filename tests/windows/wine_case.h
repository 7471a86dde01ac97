// Running the Windows programs under wine for the tests: the wine prefix
// that one test run shares (made and removed by wine_prefix.cmake around
// the run), packages written by the host builder, and runs held at their
// first progress mark.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support.h"

// Skips each test of a suite derived from it when wine is not installed,
// and fails it when the run's prefix is missing (start the tests through
// ctest, which makes it first).
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Returns the path of a Windows program of the build (trzspu.exe, ...).
std::string WindowsProgram(const std::string& name);

// Runs the Windows program `program` (a host path) with `args` under wine
// in `cwd`, standard input from /dev/null and without a console, so that
// console text arrives on standard error (RunResult::console).
RunResult RunWine(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd);

// Tells whether one of `text`'s lines (ended by CR LF) is `line`.
bool HasLine(const std::string& text, const std::string& line);

// A program under wine whose standard output is a full pipe, so that it
// waits at its first write there until Finish() drains the pipe.
class HeldRun {
 public:
  HeldRun(const std::string& program, const std::string& cwd);
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Reads standard error until it holds `text`. Returns false at its end.
  bool WaitFor(const std::string& text);
  // Sends the signal `number` to the process (wine turns SIGINT into a
  // console Ctrl-C).
  void Signal(int number);
  // Drains standard output until the program ends. Returns its exit code,
  // or -1 when it did not exit normally.
  int Finish();
  const std::string& console() const { return console_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string console_;
};
