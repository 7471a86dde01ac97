// Owners for open files and temporary files that close (and remove) them on
// every path out of a scope. Freestanding: the core programs use them.
#pragma once

#include "platform/platform.h"

// Closes the file it holds when it leaves scope.
class FileGuard {
 public:
  explicit FileGuard(PlatformFile* file = nullptr) : file_(file) {}
  ~FileGuard() { FileClose(file_); }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;

  PlatformFile* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Closes the file now. Returns FileClose's result.
  bool Close() {
    bool ok = FileClose(file_);
    file_ = nullptr;
    return ok;
  }

 private:
  PlatformFile* file_;
};

// A file written under a temporary name beside its final one. Unless
// MoveTo put it in place, it is closed and removed when it leaves scope.
class TempFile {
 public:
  TempFile() : file_(nullptr), live_(false) { name_[0] = 0; }
  ~TempFile() { Discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file in the folder of `target`. Returns false on failure.
  bool Create(const char* target, bool executable) {
    Discard();
    file_ = FileCreateTemp(target, executable, name_, sizeof name_);
    live_ = file_ != nullptr;
    return live_;
  }
  PlatformFile* file() const { return file_; }
  const char* name() const { return name_; }
  // Closes the stream. Returns false when buffered data could not be written.
  bool Close() {
    bool ok = FileClose(file_);
    file_ = nullptr;
    return ok;
  }
  // Closes the file and moves it over `target`. Returns false on failure;
  // the temporary file is then still there until the scope ends.
  bool MoveTo(const char* target) {
    if (!live_ || !Close()) return false;
    if (!FileReplace(name_, target)) return false;
    live_ = false;
    return true;
  }
  // Closes and removes the file now, when it is still there.
  void Discard() {
    Close();
    if (live_) FileDelete(name_);
    live_ = false;
  }

 private:
  PlatformFile* file_;
  char name_[1024 + 64];
  bool live_;
};
