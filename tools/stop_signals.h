// Ending cleanly on SIGINT, SIGTERM and SIGHUP: the temporary files trzdiff
// made are removed and the terminal gets its echo back before the signal
// ends the program as it would have without a handler.
#pragma once

#include <string>

// Installs the handlers. Call once, before any temporary file or terminal
// change; until then a signal ends the program without cleaning up.
void InstallStopHandlers();

// Removes every temporary file still there and puts the terminal back, as
// the handlers do; for an ending that cannot unwind.
void CleanUpForExit();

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
  bool MoveTo(const std::string& target);
  // Closes and deletes the file, if there is one.
  void Remove();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  int slot_ = -1;  // where the handlers find the name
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
