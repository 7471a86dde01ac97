// The difference tool's calls to the host system beyond the platform
// layer: what a path is, whole-file reads, terminals, the process id and
// which threads take signals.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct HostFileInfo {
  bool regular = false;
  bool folder = false;
  uint64_t size = 0;
  int64_t accessTime = 0, modifyTime = 0;  // seconds since 1970
  uint64_t device = 0, inode = 0;          // the file's identity
};

// Fills `info` for `path`, following links. Returns false when nothing is
// there or it cannot be looked at.
bool HostStat(const std::string& path, HostFileInfo* info);

// Returns true when both infos are of one file (any names or links).
inline bool HostSameFile(const HostFileInfo& a, const HostFileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Reads the whole regular file at `path` (of at most `limit` bytes) into
// `data`. Returns 0, 1 when it is no readable regular file or reading
// fails, 2 when it holds more than `limit` bytes.
int HostReadFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* data);

// Returns true when standard input (0) or standard error (2) is a terminal.
bool HostIsTerminal(int fd);

// Makes blocks of memory of 256 KiB and more, and the free ends of the
// heaps, go back to the system when freed, also those freed on other
// threads, so that the peak follows what is in use. Call once, first thing.
void HostReturnLargeBlocks();

// Returns the process id, to make names that no other run of the tool uses.
unsigned long HostProcessId();

// Calls start() with the signals sent to the process as a whole (all but
// those a fault raises) blocked on this thread, and puts the mask back,
// also when start throws: threads it starts inherit the mask and never take
// such a signal, which then waits for a thread that may hold it back.
void HostWithoutProcessSignals(const std::function<void()>& start);
