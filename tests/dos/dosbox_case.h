// One DOSBox session of the DOS tests: a folder mounted as C:, a batch file
// of commands, each program's exit code and screen text read back after.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

class DosBoxCase {
 public:
  DosBoxCase();

  // Returns the host path of `name` in the folder DOS sees as C:\.
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Copies a DOS program of the build (TRZSPU.EXE, ...) into the folder.
  void AddDosProgram(const std::string& name, const std::string& as);

  // Runs `command` in DOS on a cleared screen; its exit code and screen text
  // are kept under `tag` (one to three letters or digits).
  void Program(const std::string& command, const std::string& tag);

  // Starts DOSBox on the commands given so far and waits for it. Returns
  // false when it did not finish within the time limit.
  bool Run();

  // Returns the exit code of the command tagged `tag`, or -1 when none
  // was recorded.
  int ExitCode(const std::string& tag) const;

  // Returns the screen rows that held text after the command tagged `tag`.
  std::vector<std::string> Screen(const std::string& tag) const;

  // Returns the names in the folder, without the harness's own files.
  std::vector<std::string> UserFiles() const;

 private:
  ScratchDir dir_;
  std::string batch_;
  std::vector<std::string> tags_;
};

// Skips each test of a suite derived from it when DOSBox is not installed.
class DosBoxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Path of a DOS program of the build.
std::string DosProgram(const std::string& name);
