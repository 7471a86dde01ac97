// Test support: module fixtures built with the module writer, scratch
// folders, file helpers, and running the real programs as processes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "common/module_writer.h"

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);

// Returns `size` pseudo-random bytes, the same for the same seed.
Bytes Pattern(size_t size, uint32_t seed);

bool EndsWith(const std::string& text, const std::string& tail);

// The installer's banner line on this platform.
extern const char kInstallerBanner[];

// Returns the installer's console text after its banner and notice line;
// records a test failure when they are missing.
std::string AfterBanner(const std::string& console);

// What a test module holds. Without explicit `blocks`, a simple encoder
// chooses them. `corrupt` lets a test change the finished bytes.
struct ModuleFixture {
  std::string producer = "tests";
  std::string oldName = "APP.EXE";
  std::string newName = "APP.EXE";
  std::string comment;
  std::string password;
  Bytes oldData;
  Bytes newData;
  uint16_t blockSize = 16;
  uint8_t flags = 0;
  int32_t accessTime = 1000000000;  // 2001-09-09 01:46:40 UTC
  int32_t modifyTime = 1100000000;  // 2004-11-09 11:33:20 UTC
  std::vector<PatchBlock> blocks;
  bool coded = false;  // a coded (1.61) module
};

// Chooses blocks that rebuild `newData` from `oldData`: Copy where OLD
// continues to match, Merge where most bytes match, SeekCopy to an equal
// block at the same offset, Literal otherwise.
std::vector<PatchBlock> SimpleBlocks(const Bytes& oldData, const Bytes& newData,
                                     uint16_t blockSize);

// GAME.EXE: 40,000 bytes whose NEW has a changed run in the middle and a
// tail that grows, with `comment`.
ModuleFixture GameFixture(const std::string& comment = "Adds level 9.");

// `name`, 3,000 bytes made from `seed`, with one byte changed in NEW.
ModuleFixture SmallFixture(const std::string& name, uint8_t seed);

// Encodes the module. Aborts the test program on an encoder fault.
Bytes BuildModule(const ModuleFixture& fixture);

// Returns the module's bit stream as stored (scrambled) and its key byte.
Bytes EncodeBits(const ModuleFixture& fixture);

uint32_t Crc(const Bytes& data);

void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);
int64_t ModifyTime(const std::string& path);
int64_t AccessTime(const std::string& path);
void SetTimes(const std::string& path, int64_t access, int64_t modify);

// Returns the listing of a folder: file names, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// Holds this process's file size limit at `bytes`, with SIGXFSZ ignored, so
// that a write past it fails as on a full disk instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  bool active() const { return active_; }

 private:
  uint64_t savedLimit_;
  void (*savedAction_)(int);
  bool active_;
};

// A fresh folder under the temp folder, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  int exitCode = -1;     // -1 when the process did not exit normally
  std::string out;       // standard output
  std::string console;   // the console text (no terminal: standard error)
};

// Runs `argv` in `cwd` in a session of its own without a controlling
// terminal, standard input from /dev/null, and waits for it (at most
// `timeoutSeconds`; then it is killed and exitCode is -1).
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              int timeoutSeconds = 60);

// Path of a program built beside the tests (trz2exe, trzspu, ...).
std::string BuiltProgram(const std::string& name);

// Builds a package at `packagePath` from module files; returns trz2exe's run.
RunResult Pack(const std::vector<std::string>& modules,
               const std::string& packagePath, const std::string& cwd);

// Writes each module into `dir` as M<i>.TRZ, packs them in that order with
// the host builder for `target` ("" for its default) as `name`, and removes
// the modules again. Returns the package's path.
std::string HostPackage(const std::string& dir,
                        const std::vector<ModuleFixture>& fixtures,
                        const std::string& target,
                        const std::string& name = "PATCH.EXE");

// A scratch folder holding the package "patch", built by the real trz2exe
// from modules kept in src/; the package runs with this folder as its
// working folder.
class PackageFolder {
 public:
  explicit PackageFolder(const std::vector<Bytes>& modules);
  explicit PackageFolder(const std::vector<ModuleFixture>& fixtures);

  std::string operator/(const std::string& name) const { return dir_ / name; }
  const std::string& path() const { return dir_.path(); }
  void Put(const std::string& name, const Bytes& data) const;

  Bytes Package() const;
  void SetPackage(const Bytes& data) const;
  // Returns directory entry `k` of the package; SetEntry rewrites it.
  uint32_t Offset(uint32_t k) const;
  void SetEntry(uint32_t k, uint32_t value) const;

  // Runs the package with `args`, killed after `timeoutSeconds`.
  RunResult RunPackage(const std::vector<std::string>& args = {},
                       int timeoutSeconds = 10) const;

 private:
  ScratchDir dir_;
};
