// The stop handlers and what they undo. The handler reads only storage
// prepared before a signal can need it and calls only unlink, rmdir,
// tcsetattr, write and raise.
#include "tools/stop_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <termios.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "tools/host.h"

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A place for one temporary name. Only a slot in state kArmed names a file
// of ours; the name is complete before the state says so.
enum SlotState { kFree, kTaken, kArmed };
struct NameSlot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

// A module and its verification copy exist at once; the rest is margin.
NameSlot g_slots[4];

// The one temporary folder, in the states of a slot, and the files moved
// into it: a list that only grows while the folder is armed, each entry
// complete before it is linked in.
struct FolderEntry {
  FolderEntry* next = nullptr;
  std::atomic<bool> live{true};  // false: the move did not happen
  std::unique_ptr<char[]> name;
};
NameSlot g_folder;
std::atomic<FolderEntry*> g_folderEntries{nullptr};

std::atomic<bool> g_echoOff{false};
int g_echoFd = -1;
termios g_echoSaved;

// Undoes what is ours; safe in a signal handler.
void Undo() {
  for (NameSlot& slot : g_slots)
    if (slot.state.load() == kArmed) unlink(slot.name);
  if (g_folder.state.load() == kArmed) {
    for (FolderEntry* e = g_folderEntries.load(); e != nullptr; e = e->next)
      if (e->live.load()) unlink(e->name.get());
    rmdir(g_folder.name);
  }
  if (g_echoOff.load()) {
    tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
    // The prompt's line never got the newline the user typed.
    ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
}

extern "C" void OnStopSignal(int signal) {
  Undo();
  // SA_RESETHAND made the action the default one again: once this handler
  // returns and the signal is unblocked, it ends the program.
  raise(signal);
}

int TakeSlot() {
  for (int i = 0; i < static_cast<int>(sizeof g_slots / sizeof g_slots[0]); ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kTaken)) return i;
  }
  return -1;
}

// Holds the stop signals back on this thread while it lives, so that a
// name is armed only once its file is known to be ours.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : kStopSignals) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, &saved_);
  }
  ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// Returns a new entry for `target`, linked into the folder's list, when
// `target` lies straight in the armed folder; else null.
FolderEntry* TrackInFolder(const std::string& target) {
  if (g_folder.state.load() != kArmed) return nullptr;
  size_t length = strlen(g_folder.name);
  if (target.size() <= length + 1 || target.compare(0, length, g_folder.name) != 0 ||
      target[length] != '/' || target.find('/', length + 1) != std::string::npos)
    return nullptr;
  FolderEntry* entry = new FolderEntry;
  entry->name.reset(new char[target.size() + 1]);
  memcpy(entry->name.get(), target.c_str(), target.size() + 1);
  entry->next = g_folderEntries.load();
  while (!g_folderEntries.compare_exchange_weak(entry->next, entry)) {
  }
  return entry;
}

const int kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction g_keptActions[kStopCount];

}  // namespace

void InstallStopHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) {
    struct sigaction previous;
    // A signal ignored from the start (nohup, a background job) stays so.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void CleanUpForExit() { Undo(); }

void EndBySignal(int signal) {
  Undo();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

StopHandlersKept::StopHandlersKept() {
  for (int i = 0; i < kStopCount; ++i) sigaction(kStopSignals[i], nullptr, &g_keptActions[i]);
}

StopHandlersKept::~StopHandlersKept() {
  for (int i = 0; i < kStopCount; ++i) sigaction(kStopSignals[i], &g_keptActions[i], nullptr);
}

bool TemporaryFile::Create(const std::string& beside, const char* tag) {
  Remove();
  std::string stem = beside + "." + tag + std::to_string(HostProcessId());
  int slot = TakeSlot();
  if (slot < 0) return false;
  NameSlot& place = g_slots[slot];
  StopsHeld held;
  for (unsigned n = 0; n < 100; ++n) {
    std::string name = n == 0 ? stem : stem + "-" + std::to_string(n);
    if (name.size() >= sizeof place.name) break;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    memcpy(place.name, name.c_str(), name.size() + 1);
    place.state = kArmed;
    fd_ = fd;
    name_ = name;
    slot_ = slot;
    return true;
  }
  place.state = kFree;
  return false;
}

bool TemporaryFile::WriteAndClose(const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  bool ok = fd_ >= 0;
  while (ok && size > 0) {
    ssize_t n = write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      at += n;
      size -= static_cast<size_t>(n);
    }
  }
  // On the disk before its name can replace a file.
  ok = ok && fsync(fd_) == 0;
  if (fd_ >= 0 && close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

bool TemporaryFile::MoveTo(const std::string& target) {
  if (name_.empty()) return false;
  // Known before it exists: a stop right after the rename finds it.
  FolderEntry* entry = TrackInFolder(target);
  if (rename(name_.c_str(), target.c_str()) != 0) {
    if (entry != nullptr) entry->live = false;
    return false;
  }
  name_.clear();
  g_slots[slot_].state = kFree;
  slot_ = -1;
  return true;
}

void TemporaryFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Deleted before the handlers forget it: a signal in between finds
  // nothing to delete, while the other order could leave the file.
  if (!name_.empty()) unlink(name_.c_str());
  name_.clear();
  if (slot_ >= 0) g_slots[slot_].state = kFree;
  slot_ = -1;
}

bool TemporaryFolder::Create(const std::string& beside) {
  Remove();
  int expected = kFree;
  if (!g_folder.state.compare_exchange_strong(expected, kTaken)) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path parent = fs::path(beside).parent_path();
  std::string pattern =
      (fs::absolute(parent.empty() ? "." : parent, ec).lexically_normal() / ".trzdiff-XXXXXX")
          .string();
  StopsHeld held;
  if (!ec && pattern.size() < sizeof g_folder.name) {
    memcpy(g_folder.name, pattern.c_str(), pattern.size() + 1);
    if (mkdtemp(g_folder.name) != nullptr) {
      g_folder.state = kArmed;
      path_ = g_folder.name;
      return true;
    }
  }
  g_folder.state = kFree;
  return false;
}

void TemporaryFolder::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // Gone before the handlers forget it, as for a file.
  g_folder.state = kTaken;
  for (FolderEntry* e = g_folderEntries.exchange(nullptr); e != nullptr;) {
    FolderEntry* next = e->next;
    delete e;
    e = next;
  }
  g_folder.state = kFree;
  path_.clear();
}

EchoOff::EchoOff(int fd) {
  termios saved;
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
  g_echoSaved = saved;
  g_echoFd = fd;
  g_echoOff = true;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    g_echoOff = false;
    return;
  }
  fd_ = fd;
}

EchoOff::~EchoOff() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSAFLUSH, &g_echoSaved);
  g_echoOff = false;
}
