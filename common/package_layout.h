// The package: installer image, modules, zero padding, and a 512-byte module
// directory whose last entry holds the module count and its complement.
// docs/package_format.md gives the layout.
#pragma once

#include <stdint.h>

const uint32_t kDirectoryEntries = 128;
const uint32_t kDirectorySize = 4 * kDirectoryEntries;
const uint32_t kCountEntryIndex = kDirectoryEntries - 1;
const uint32_t kMaxModules = kDirectoryEntries - 1;
const uint32_t kPackageAlignment = 1024;

// Returns the count entry for `count` modules: the count in bits 0-15, its
// 16-bit complement in bits 16-31.
inline uint32_t CountEntry(uint32_t count) {
  return (count & 0xFFFF) | ((0xFFFFu - count) << 16);
}

// Returns the module count that a count entry holds, or 0 when the entry
// fails the test (count 0 or above 127, or a complement that does not match).
// Bits 8-15 are not looked at.
inline uint32_t DirectoryModuleCount(uint32_t countEntry) {
  uint32_t count = countEntry & 0xFF;
  if (count == 0 || count > kMaxModules) return 0;
  if ((countEntry >> 16) != 0xFFFFu - count) return 0;
  return count;
}

// Returns the number of zero bytes that follow `length` bytes of installer
// image and modules, so that the directory ends the file on a multiple of
// kPackageAlignment.
inline uint32_t PaddingLength(uint32_t length) {
  return (kPackageAlignment - (length + kDirectorySize) % kPackageAlignment) %
         kPackageAlignment;
}
