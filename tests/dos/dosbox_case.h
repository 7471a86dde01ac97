// One DOSBox session of the DOS tests: a folder mounted as C:, maybe a
// floppy image as A:, a batch file of commands, each program's exit code
// and screen text read back after.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

// A file on the floppy image a session may mount as A:. A 1.44 MB FAT12
// image, unlike DOSBox's folder mounts, keeps DOS attributes (read-only)
// and can run full.
struct DiskFile {
  std::string name;  // 8.3, upper case, in the root folder
  Bytes data;
  bool readOnly = false;
};

// Returns the image of a freshly formatted floppy holding `files`. Aborts
// the test program when they do not fit its 224 root entries or 2847
// clusters of 512 bytes.
Bytes FloppyImage(const std::vector<DiskFile>& files);

// The bytes a floppy offers for files: 2847 clusters of 512 bytes.
constexpr size_t kFloppyFreeBytes = 2847 * 512;

class DosBoxCase {
 public:
  DosBoxCase();

  // Returns the host path of `name` in the folder DOS sees as C:\.
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Copies a DOS program of the build (TRZSPU.EXE, ...) into the folder.
  void AddDosProgram(const std::string& name, const std::string& as);

  // Mounts a floppy image holding `files` as A: for the commands that
  // follow; after the last one, its files are copied back to the host.
  void AddDisk(const std::vector<DiskFile>& files);

  // Runs `command` in DOS on a cleared screen; its exit code and screen text
  // are kept under `tag` (one to three letters or digits). The harness's
  // files stay on C:, so a command may change the current drive.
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

  // Returns the names of the files on A: when DOSBox ended, and the host
  // path of the copy of one of them.
  std::vector<std::string> DiskFiles() const;
  std::string OnDisk(const std::string& name) const;

 private:
  ScratchDir dir_;
  std::string batch_;
  std::vector<std::string> tags_;
  bool disk_ = false;
};

// Skips each test of a suite derived from it when DOSBox is not installed.
class DosBoxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Path of a DOS program of the build.
std::string DosProgram(const std::string& name);
