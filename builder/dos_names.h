// Names a DOS package can open: each folder and file name 8.3, in
// characters DOS accepts.
#pragma once

#include <stdint.h>

// Returns true when every part of `name` (`length` bytes; `\` or `/`
// separate the parts) is "." or "..", or a base of 1 to 8 characters with
// an optional extension of 1 to 3, none of them one DOS refuses in a name.
// Returns false for an empty name.
bool IsDosName(const char* name, uint32_t length);
