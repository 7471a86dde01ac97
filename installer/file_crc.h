// The CRC-32 of a whole file.
#pragma once

#include <stdint.h>

// Returns the CRC-32 of the file's contents; 0 when it cannot be opened. A
// read error ends the sum early.
uint32_t FileCrc32(const char* path);
