// The POSIX platform layer's buffered file streams over file descriptors,
// shared between platform_posix.cc and the streams' own files.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Wraps the open descriptor `fd` of a regular file of `size` bytes in a
// stream for reading or for writing. Returns null on failure, with `fd`
// closed.
PlatformFile* StreamOpen(int fd, bool writing, uint64_t size);

// Returns the descriptor of an open stream.
int StreamDescriptor(const PlatformFile* file);
