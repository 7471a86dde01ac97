// The fake platform's state, shared by its control calls (fake_control.cc)
// and its platform calls (platform_fake.cc). Internal to platform/fake/.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_control.h"

namespace fake {

// One file's contents and attributes; several names and open streams may
// share it, as they share an inode.
struct Node {
  std::vector<uint8_t> data;
  int64_t accessTime = 0;
  int64_t modifyTime = 0;
  uint32_t mode = 0644;
  uint32_t id = 0;
};

struct Entry {
  std::string name;  // as created, for List and SearchNext
  std::shared_ptr<Node> node;
};

struct Fault {
  uint32_t countdown = 0;  // calls left until it fires; 0: not armed
  bool lasting = false;
  bool firing = false;     // a lasting fault that has fired
  uint32_t fired = 0;      // calls it has failed
  std::string path;        // by Key(); "" for calls on any file
  uint32_t offset = UINT32_MAX;  // for reads: only those delivering it count
};

// A file another program puts there while the programs run.
struct Appearing {
  Op op = kOpCount;
  uint32_t countdown = 0;  // calls of kind `op` left; 0: not armed
  std::string path;
  std::vector<uint8_t> data;
};

struct State {
  std::map<std::string, Entry> files;    // by Key()
  std::map<std::string, bool> folders;   // by Key(), with a final "/"
  uint64_t diskSpace = UINT64_MAX;
  bool deferWriteErrors = false;
  uint64_t memoryLimit = UINT64_MAX;
  uint64_t memoryUsed = 0;
  std::map<void*, uint32_t> blocks;      // MemAlloc's live blocks
  std::map<std::string, uint32_t> vanish;  // by Key(): opens left
  Fault faults[kOpCount];
  uint32_t calls[kOpCount] = {};
  std::map<std::string, std::vector<uint32_t>> callsOn;  // by Key()
  std::map<std::string, uint32_t> lookups;  // by Key()
  Appearing appearing;
  uint64_t bytesRead = 0;
  uint32_t operations = 0;
  uint32_t failures = 0;
  bool interruptArmed = false;
  uint32_t interruptLeft = 0;
  int interruptCode = 0;
  int stopCode = 0;
  bool interruptsCaught = false;
  uint32_t openFiles = 0;
  uint32_t openSearches = 0;
  uint32_t nextId = 1;
  uint32_t tempSerial = 0;
  std::string programPath = "PATCH.EXE";
  std::string console;
  std::string out;
};

State& TheState();

// Returns `path` with "\" as "/", without "./" parts and repeated slashes.
std::string Normal(const std::string& path);
// Returns the normal path in lower case: the name files are found by.
std::string Key(const std::string& path);
// Returns the folder part of a normal path with its final "/", or "".
std::string FolderOf(const std::string& path);
std::string LastComponent(const std::string& path);

// Returns the entry of `path`, or null.
Entry* Find(const std::string& path);
bool FolderExists(const std::string& folder);
bool FolderWritable(const std::string& folder);
// Records the folders above `path` as existing (writable unless set).
void AddFolders(const std::string& path);
// Counts one call of kind `op` on the file `key` ("" for none), moves the
// stop request on, and returns true when an injected failure makes this
// call fail.
bool Tick(Op op, const std::string& key);
// As Tick for a read of bytes [from, from + count) of the file `key`.
bool TickRead(const std::string& key, uint32_t from, uint32_t count);

}  // namespace fake
