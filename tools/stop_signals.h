// Ending cleanly on SIGINT, SIGTERM and SIGHUP: the temporary files and
// folder trzdiff made are removed and the terminal gets its echo back before
// the signal ends the program as it would have without a handler.
#pragma once

#include <string>

// Installs the handlers. Call once, before any temporary file or terminal
// change; until then a signal ends the program without cleaning up.
void InstallStopHandlers();

// Removes every temporary file still there and puts the terminal back, as
// the handlers do; for an ending that cannot unwind.
void CleanUpForExit();

// Cleans up as the handlers do and ends the program by `signal`, with that
// signal's default action. Does not return.
[[noreturn]] void EndBySignal(int signal);

// Lets code that installs stop handlers of its own (the builder's) run:
// the handlers found when the object was made are put back when it goes.
// One at a time.
class StopHandlersKept {
 public:
  StopHandlersKept();
  StopHandlersKept(const StopHandlersKept&) = delete;
  StopHandlersKept& operator=(const StopHandlersKept&) = delete;
  ~StopHandlersKept();
};

// A new file of trzdiff's own beside a path, removed when the object goes
// unless it was moved over its final name; a stop signal removes it too.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }

  // Creates an empty file named `beside` + "." + `tag` + a number, open for
  // writing, under a name nothing had. Returns false when it cannot, or
  // when every place for a name the handlers know is taken.
  bool Create(const std::string& beside, const char* tag);
  // Writes all of `data` and closes the file. Returns false on failure.
  bool WriteAndClose(const void* data, size_t size);
  // Renames the file to `target`, replacing what is there (a link there is
  // replaced, not followed). Returns false on failure; it is still ours.
  // Moved straight into the live TemporaryFolder, it goes with the folder.
  bool MoveTo(const std::string& target);
  // Closes and deletes the file, if there is one.
  void Remove();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  int slot_ = -1;  // where the handlers find the name
};

// A new folder of trzdiff's own, removed with what it holds when the object
// goes; a stop signal removes it too, with each file that TemporaryFile::
// MoveTo put straight into it. Other files there keep it on a stop.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() { Remove(); }

  // Creates an empty folder named ".trzdiff-" and six characters in the
  // folder that holds `beside`. Returns false when it cannot, or when
  // another TemporaryFolder is live.
  bool Create(const std::string& beside);
  // Deletes the folder and all it holds, if there is one; no move into it
  // may run meanwhile.
  void Remove();

  // Returns the folder's absolute path; empty when there is none.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Turns off echo on the terminal `fd` while the object lives (nothing when
// `fd` is no terminal); a stop signal turns it back on too.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff();

 private:
  int fd_ = -1;  // the terminal, whose settings the handlers keep too
};
