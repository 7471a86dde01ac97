// The Windows platform's text rules, free of system calls: names held as
// bytes (UTF-8 where valid, else code page 437) turned into the UTF-16 the
// system takes and back, the command line split, and file name patterns
// (PatternMatches, over UTF-16 names).
#pragma once

#include <stdint.h>

#include "common/name_pattern.h"

// Returns the length of the UTF-8 sequence that starts `text` of `length`
// bytes when it is complete, in shortest form and not a surrogate; 0
// otherwise (also for a single ASCII byte, which is no sequence).
uint32_t Utf8SequenceLength(const uint8_t* text, uint32_t length);

// Tells whether all `length` bytes are valid UTF-8.
bool IsUtf8(const char* text, uint32_t length);

// Returns the character of code page 437 byte `byte` (ASCII below 0x80).
char16_t Cp437Char(uint8_t byte);

// Reads one character of `text` at `*at` as UTF-8 (`utf8`) or code page
// 437, moves `*at` past it and returns it (a code point up to U+10FFFF).
uint32_t NextChar(const char* text, uint32_t length, uint32_t* at, bool utf8);

// Converts a path to NUL-terminated UTF-16 in `out` of `size` units. Each
// component (the text between "\" or "/") that is valid UTF-8 is read as
// UTF-8, any other as code page 437, so that the folder part of a name
// always means the same folder. Returns false when it does not fit.
bool WidePath(const char* path, char16_t* out, uint32_t size);

// Converts `count` UTF-16 units to NUL-terminated UTF-8 in `out` of `size`
// bytes; a lone surrogate becomes U+FFFD and clears `*exact` (when given).
// Returns the bytes written without the terminator, or -1 when they do not
// fit.
int32_t Utf8FromWide(const char16_t* wide, uint32_t count, char* out,
                     uint32_t size, bool* exact);

// Returns the bytes SplitCommandLine needs for `line`, at most.
uint32_t CommandLineSpace(const char16_t* line);

// Splits a command line by the Microsoft C runtime's rules (blanks
// separate; "..." groups; backslashes escape only before a quote; "" inside
// quotes is one quote; the program name takes no escapes) and stores each
// argument in UTF-8, NUL-terminated, one after another in `text` of `size`
// bytes, and a pointer to each in `argv` (room for `maxArgs` and the final
// null). Returns the argument count, or -1 when a buffer is too small.
int SplitCommandLine(const char16_t* line, char* text, uint32_t size,
                     char** argv, int maxArgs);

// Sorts `count` NUL-terminated names by their bytes (unsigned), in place.
void SortNames(const char** names, uint32_t count);
