// The POSIX platform layer's paths: bounded path buffers and the lookup of a
// typed path without regard to case, shared by the layer's files.
#pragma once

#include <limits.h>
#include <stddef.h>

// A path of at most PATH_MAX - 1 bytes, NUL-terminated; the system takes no
// longer one. `length` excludes the NUL.
struct PathText {
  char text[PATH_MAX];
  size_t length;
};

// Sets `path` to the first `length` bytes of `text`. Returns false, leaving
// `path` empty, when they do not fit.
bool PathSet(PathText* path, const char* text, size_t length);

// Appends `length` bytes of `text` to `path`. Returns false, leaving `path`
// as it was, when they do not fit.
bool PathAppend(PathText* path, const char* text, size_t length);

// Appends the name `name` of `length` bytes to the directory path `path`
// ("" is the current directory) with a slash between them where needed.
// Returns false, leaving `path` as it was, when the result does not fit.
bool PathJoin(PathText* path, const char* name, size_t length);

// Cuts `path` to its first `length` bytes.
void PathCut(PathText* path, size_t length);

// Returns the length of the folder part of a slashed path with its last
// slash (0 when it has none).
size_t FolderLength(const char* path, size_t length);

// Returns `c` in lower case when it is an ASCII capital letter.
inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tells whether `path` is, or links to, a regular file.
bool IsRegularFile(const char* path);

// What a lookup learnt of the path it resolved.
enum PathFound {
  kPathThere,    // an entry is there under the resolved name
  kPathMissing,  // no entry is there, under any case
  kPathUnknown,  // not tested (a last component "." or "..", or "")
};

// Stores in `out` the path `typed` with backslashes as slashes. Returns
// false, leaving `out` empty, when it does not fit.
bool PathFromTyped(const char* typed, PathText* out);

// Stores in `out` the path to hand to the system for the path `typed` by a
// user or stored in a module: backslashes become slashes, and each component
// that does not exist under its exact name is looked up without regard to
// case. From the first component not found at all, the rest is kept as
// typed. Returns false when `typed` or the path found does not fit; else
// true, with what was learnt in `found` when it is not null.
bool ResolvePath(const char* typed, PathText* out, PathFound* found = nullptr);

// As ResolvePath for `path` already in the system's form (PathFromTyped)
// that the caller found missing under its exact name, which is not tested
// again.
bool ResolveMissing(const PathText& path, PathText* out, PathFound* found);
