// Small operations on NUL-terminated texts in fixed buffers. Every function
// that writes takes the buffer's full size and always leaves it terminated.
#pragma once

#include <stdint.h>

// Returns the number of characters before the terminator.
uint32_t TextLength(const char* text);

// Copies at most size - 1 characters of `source` and terminates `target`.
// Returns false when `source` had to be cut.
bool TextCopy(char* target, uint32_t size, const char* source);

// Appends `source` to `target` as far as it fits. Returns false when cut.
bool TextAppend(char* target, uint32_t size, const char* source);

// Appends `value` in decimal, without leading zeros. Returns false when cut.
bool TextAppendDecimal(char* target, uint32_t size, uint32_t value);

// Returns true when the texts are equal, ASCII letters compared without case.
bool TextEqualNoCase(const char* a, const char* b);

// Returns true when the texts are equal byte for byte.
bool TextEqual(const char* a, const char* b);

// Returns a pointer to the first occurrence of `c` in `text`, or null.
const char* TextFind(const char* text, char c);

// Size of the buffers that hold a path: a package's own path, or a module
// search's directory prefix followed by a name found.
const uint32_t kPathBufferSize = 1024;
