// Copies a file byte for byte and gives the copy the source's date and time.
#pragma once

#include <stdint.h>

enum : int16_t {
  kCopyOk = 0,
  kCopySameName = 1,         // names equal without regard to case
  kCopyWildcard = -1,        // a "*" or "?" in either name
  kCopyCantOpenSource = -2,
  kCopyCantCreate = -3,
  kCopyReadFailed = -4,      // a read that delivered less than asked
  kCopyWriteFailed = -5,     // a write, flush or close that failed
  kCopyStopped = -6,         // the user asked the program to stop
  kCopyNoMemory = -10,
};

// Copies `source` to `destination`, replacing an existing destination that
// may be written. The copy is made under a temporary name and moved into
// place when complete: after any failure the destination holds what it held
// and the temporary file is gone.
int16_t CopyFileWithTime(const char* source, const char* destination);
