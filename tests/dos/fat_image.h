// A 1.44 MB FAT12 floppy image written on the host, which DOSBox mounts as
// a real disk: unlike its folder mounts, it keeps DOS attributes (read-only)
// and can run full.
#pragma once

#include <string>
#include <vector>

#include "tests/support.h"

struct DiskFile {
  std::string name;  // 8.3, upper case, in the root folder
  Bytes data;
  bool readOnly = false;
};

// Returns the image of a freshly formatted floppy holding `files`. Aborts
// the test program when they do not fit its 224 root entries or 2847
// clusters of 512 bytes.
Bytes FloppyImage(const std::vector<DiskFile>& files);

// The bytes a floppy offers for files: 2847 clusters of 512 bytes.
constexpr size_t kFloppyFreeBytes = 2847 * 512;
