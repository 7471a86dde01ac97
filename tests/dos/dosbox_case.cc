// The DOSBox harness: a generated configuration per session, headless SDL,
// exit codes through a descending "if errorlevel" chain, the screen through
// SCRDUMP.EXE, and a floppy image's files copied back by DOS itself.
#include "tests/dos/dosbox_case.h"

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// RC.BAT <tag>: records the current errorlevel in RC<tag>.TXT. Only a
// descending chain tells the code: "if errorlevel N" means N or more.
std::string ExitCodeBatch() {
  std::string text = "@echo off\r\n";
  for (int n = 255; n >= 0; --n)
    text += "if errorlevel " + std::to_string(n) + " goto e" +
            std::to_string(n) + "\r\n";
  // Without its goto, label e2 would run on through e1 and e0, and since each echo overwrites the
  // file, code 2 would be recorded as 0.
  for (int n = 255; n >= 0; --n)
    text += ":e" + std::to_string(n) + "\r\necho " + std::to_string(n) +
            "> C:\\RC%1.TXT\r\ngoto end\r\n";
  return text + ":end\r\n";
}

const std::set<std::string> kHarnessFiles = {
    "RUN.BAT", "RC.BAT", "SCRDUMP.EXE", "DOSBOX.CNF", ".dosbox", ".config",
    "DISK.IMG", "DISKOUT"};

}  // namespace

void DosBoxTest::SetUp() {
  if (TRZ_DOSBOX[0] == 0) GTEST_SKIP() << "dosbox is not installed";
}

std::string DosProgram(const std::string& name) {
  return std::string(TRZ_DOS_DIR) + "/" + name;
}

DosBoxCase::DosBoxCase() : batch_("@echo off\r\n") {
  AddDosProgram("SCRDUMP.EXE", "SCRDUMP.EXE");
  WriteText(dir_ / "RC.BAT", ExitCodeBatch());
}

void DosBoxCase::AddDosProgram(const std::string& name, const std::string& as) {
  WriteFile(dir_ / as, ReadFile(DosProgram(name)));
}

void DosBoxCase::AddDisk(const std::vector<DiskFile>& files) {
  WriteFile(dir_ / "DISK.IMG", FloppyImage(files));
  batch_ += "imgmount a DISK.IMG -t floppy > NUL\r\n";
  disk_ = true;
}

void DosBoxCase::Program(const std::string& command, const std::string& tag) {
  tags_.push_back(tag);
  // RC.BAT must come before SCRDUMP.EXE, whose own exit code would replace the command's. Without
  // "call", DOS would not return to RUN.BAT after RC.BAT ended.
  batch_ += "cls\r\n" + command + "\r\ncall C:\\RC.BAT " + tag +
            "\r\nC:\\SCRDUMP.EXE C:\\SCR" + tag + ".TXT\r\n";
}

bool DosBoxCase::Run() {
  std::string batch = batch_;
  // A command may have left another drive current, so "c:" comes first; DISKOUT would otherwise be
  // made there.
  if (disk_) batch += "c:\r\nmd DISKOUT\r\ncopy A:\\*.* DISKOUT > NUL\r\n";
  WriteText(dir_ / "RUN.BAT", batch);
  WriteText(dir_ / "DOSBOX.CNF",
            "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
            "[speaker]\npcspeaker=false\n[autoexec]\nmount c \"" + dir_.path() +
            "\"\nc:\ncall RUN.BAT\nexit\n");
  // HOME keeps each instance's own settings file apart from the others'.
  RunResult run = ::Run({"/usr/bin/env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                         "HOME=" + dir_.path(), TRZ_DOSBOX,
                         "-noconsole", "-conf", dir_ / "DOSBOX.CNF"},
                        dir_.path(), 90);
  // This is the exit code of DOSBox itself: a tagged command that fails does not make Run return
  // false.
  return run.exitCode == 0;
}

int DosBoxCase::ExitCode(const std::string& tag) const {
  std::string text = ReadText(dir_ / ("RC" + tag + ".TXT"));
  // A missing file reads as empty text and so also gives -1, which no DOS exit code (0 to 255) can
  // equal. atoi stops at the line end that echo wrote.
  return text.empty() ? -1 : std::atoi(text.c_str());
}

std::vector<std::string> DosBoxCase::Screen(const std::string& tag) const {
  std::istringstream in(ReadText(dir_ / ("SCR" + tag + ".TXT")));
  std::vector<std::string> rows;
  for (std::string row; std::getline(in, row);) {
    // getline removes only the LF of a DOS line end. Empty rows are dropped, so an index into the
    // result is not a line number on the screen.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> DosBoxCase::UserFiles() const {
  std::vector<std::string> names;
  std::set<std::string> own = kHarnessFiles;
  for (const std::string& tag : tags_) {
    own.insert("RC" + tag + ".TXT");
    own.insert("SCR" + tag + ".TXT");
  }
  for (const std::string& name : ListFolder(dir_.path()))
    if (!own.count(name)) names.push_back(name);
  return names;
}

std::vector<std::string> DosBoxCase::DiskFiles() const {
  return ListFolder(dir_ / "DISKOUT");
}

std::string DosBoxCase::OnDisk(const std::string& name) const {
  return dir_ / ("DISKOUT/" + name);
}
