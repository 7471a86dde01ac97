// The installer stubs the builder carries, byte for byte, one per target
// platform. Generated at build time from the stubs the build has just linked.
#pragma once

#include <stdint.h>

struct InstallerImage {
  const char* target;  // "linux", "dos", ...
  const uint8_t* bytes;
  uint32_t size;
};

// The first image is the default: the stub of the builder's own platform.
extern const InstallerImage kInstallerImages[];
extern const uint32_t kInstallerImageCount;
