// Tests of the POSIX console: text held until its line ends still comes out
// in the order it was written beside standard output, and at the end.
#include "platform/platform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

void Console(const char* text) { ConsoleWrite(text, strlen(text)); }

// In a child process whose standard output and error are one file, writes
// console text around standard output, a flush and a write past the layer,
// and ends with a line left open. The file must show all of it in order.
TEST(PosixConsole, HeldTextKeepsItsPlaceAndComesOutAtTheEnd) {
  ScratchDir dir;
  const std::string path = dir / "shown";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(2);
    Console("Module #");
    StdoutWrite("1", 1);      // what the console showed comes first
    Console(" of 2\r\n");
    Console("Working |\x1b");  // a control character is shown as "?"
    StdoutFlush();
    if (write(2, "#", 1) != 1) _exit(3);
    Console("left open");
    exit(0);  // held text goes out as the program ends
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), ToBytes("Module #1 of 2\r\nWorking |?#left open"));
}

}  // namespace
