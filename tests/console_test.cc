// End-to-end test of where a package's messages go on POSIX: to standard
// error, also when a terminal is there to be written instead.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

// Runs `program` with `arg` in a session whose controlling terminal is a
// fresh pseudo-terminal (standard input and output), standard error going
// to `errPath`. Returns what reached the terminal; `exitCode` gets the
// program's exit code (-1 when it did not exit normally).
std::string RunUnderTerminal(const std::string& program, const char* arg,
                             const std::string& errPath, int* exitCode) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "<no pty>";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(err, 2);
    close(master);
    execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<size_t>(got));  // EIO once the child is gone
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

TEST(Console, MessagesFollowStandardErrorUnderATerminal) {
  ScratchDir dir;
  int exitCode = -1;
  std::string shown =
      RunUnderTerminal(BuiltProgram("trzspu"), "-?", dir / "err", &exitCode);
  EXPECT_EQ(exitCode, 0);
  Bytes err = ReadFile(dir / "err");
  std::string logged(err.begin(), err.end());
  EXPECT_EQ(logged.find(kInstallerBanner), 0u) << logged;
  EXPECT_NE(logged.find("Usage"), std::string::npos) << logged;
  EXPECT_EQ(shown.find("TRZ SPU"), std::string::npos) << shown;
}

}  // namespace
