// Copies a file byte for byte and gives the copy the source's date and time.
#pragma once

#include <stdint.h>

#include "common/module_format.h"
#include "platform/file_guard.h"

enum : int16_t {
  kCopyOk = 0,
  kCopySameName = 1,         // names equal without regard to case
  kCopyWildcard = -1,        // a "*" or "?" in either name
  kCopyCantOpenSource = -2,
  kCopyCantCreate = -3,
  kCopyReadFailed = -4,      // a read that delivered less than asked
  kCopyWriteFailed = -5,     // a write, flush or close that failed
  kCopyStopped = -6,         // the user asked the program to stop
};

// A copy made under a temporary name beside its destination and moved over
// it later; removed when it leaves scope unmoved.
class PendingCopy {
 public:
  PendingCopy() : made_(false), haveStamp_(false), crc_(0) { destination_[0] = 0; }

  // Copies `source` under a temporary name beside `destination`, which may
  // be replaced when it may be written, summing what it writes when `sum` is
  // set. `destinationFree` tells that nothing is under `destination` (in any
  // case), found moments ago, so it is not asked again. Returns kCopyOk, or
  // the failure with nothing left behind.
  int16_t Make(const char* source, const char* destination, bool sum,
               bool destinationFree = false);
  // Tells whether a copy made for `destination` waits to be moved.
  bool MadeFor(const char* destination) const;
  // Returns the CRC-32 of the copy's bytes, when Make was asked to sum.
  uint32_t crc() const { return crc_; }
  // Gives the copy the source's time and moves it over `destination`, the
  // name Make was given. Returns kCopyOk, or kCopyCantCreate (the copy is
  // then removed as it leaves scope).
  int16_t Move(const char* destination);

 private:
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  TempFile out_;
  bool made_;
  bool haveStamp_;
  FileStamp stamp_;
  uint32_t crc_;
  char destination_[kMaxName + 5];  // "" for a longer name
};

// Copies `source` to `destination`, replacing an existing destination that
// may be written. The copy is made under a temporary name and moved into
// place when complete: after any failure the destination holds what it held
// and the temporary file is gone.
// `destinationFree` as for PendingCopy::Make.
int16_t CopyFileWithTime(const char* source, const char* destination,
                         bool destinationFree = false);
