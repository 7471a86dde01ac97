// The POSIX platform layer's paths: bounded path buffers, and typed paths
// resolved component by component without regard to ASCII case.
#define _FILE_OFFSET_BITS 64  // stat of large files on 32-bit hosts

#include "platform/posix/posix_path.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

// The longest name a directory entry has, with its NUL.
constexpr size_t kNameSize = sizeof(static_cast<dirent*>(nullptr)->d_name);

bool PathSet(PathText* path, const char* text, size_t length) {
  path->length = 0;
  path->text[0] = '\0';
  return PathAppend(path, text, length);
}

bool PathAppend(PathText* path, const char* text, size_t length) {
  if (length >= sizeof path->text - path->length) return false;
  memcpy(path->text + path->length, text, length);
  path->length += length;
  path->text[path->length] = '\0';
  return true;
}

bool PathJoin(PathText* path, const char* name, size_t length) {
  size_t before = path->length;
  if (before > 0 && path->text[before - 1] != '/' &&
      !PathAppend(path, "/", 1)) {
    return false;
  }
  if (PathAppend(path, name, length)) return true;
  PathCut(path, before);
  return false;
}

void PathCut(PathText* path, size_t length) {
  path->length = length;
  path->text[length] = '\0';
}

size_t FolderLength(const char* path, size_t length) {
  while (length > 0 && path[length - 1] != '/') --length;
  return length;
}

bool IsRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// Tells whether a directory entry of any kind is named `path`.
bool EntryExists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// Tells whether `path` is, or links to, a directory.
bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Tells whether the `length` bytes of `a` equal the name `b` without regard
// to ASCII case.
bool SameIgnoringCase(const char* a, size_t length, const char* b) {
  size_t i = 0;
  for (; i < length && b[i] != '\0'; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return i == length && b[i] == '\0';
}

// Finds the entry of the directory `dir` named like the `length` bytes of
// `name` without regard to ASCII case, and stores it in `best` (kNameSize
// bytes); the smallest by byte order wins among several, and with
// `want_directory` only directories count. Returns false when there is none.
// `dir` is lengthened while entries are tested and given back as it was.
bool FindIgnoringCase(PathText* dir, const char* name, size_t length,
                      bool want_directory, char* best) {
  DIR* listing = opendir(dir->length == 0 ? "." : dir->text);
  if (listing == nullptr) return false;
  best[0] = '\0';
  size_t before = dir->length;
  while (const dirent* entry = readdir(listing)) {
    if (!SameIgnoringCase(name, length, entry->d_name)) continue;
    if (best[0] != '\0' && strcmp(best, entry->d_name) <= 0) continue;
    if (want_directory) {
      bool joined = PathJoin(dir, entry->d_name, length);
      bool directory = joined && IsDirectory(dir->text);
      PathCut(dir, before);
      if (!directory) continue;
    }
    memcpy(best, entry->d_name, length + 1);
  }
  closedir(listing);
  return best[0] != '\0';
}

}  // namespace

bool PathFromTyped(const char* typed, PathText* out) {
  if (!PathSet(out, typed, strlen(typed))) return false;
  for (size_t i = 0; i < out->length; ++i) {
    if (out->text[i] == '\\') out->text[i] = '/';
  }
  return true;
}

bool ResolvePath(const char* typed, PathText* out, PathFound* found) {
  PathText path;
  if (!PathFromTyped(typed, &path)) return false;
  if (path.length != 0 && !EntryExists(path.text))
    return ResolveMissing(path, out, found);
  *out = path;
  if (found) *found = path.length == 0 ? kPathUnknown : kPathThere;
  return true;
}

bool ResolveMissing(const PathText& path, PathText* out, PathFound* found) {
  PathFound learnt = kPathUnknown;
  if (path.length == 0) {
    *out = path;
    if (found) *found = learnt;
    return true;
  }
  PathSet(out, "/", path.text[0] == '/' ? 1 : 0);
  const char* end = path.text + path.length;
  bool found_all = true;
  for (const char* part = path.text; part < end;) {
    const char* stop = part;
    while (stop < end && *stop != '/') ++stop;
    size_t length = static_cast<size_t>(stop - part);
    const char* next = stop;
    while (next < end && *next == '/') ++next;
    if (length == 0) {
      part = next;
      continue;
    }
    size_t before = out->length;
    if (!PathJoin(out, part, length)) return false;
    bool dots = (length == 1 && part[0] == '.') ||
                (length == 2 && part[0] == '.' && part[1] == '.');
    learnt = found_all ? kPathUnknown : kPathMissing;
    if (!found_all || dots) {
      part = next;
      continue;
    }
    // The whole path as typed is known to be missing: the last component,
    // reached under exactly the typed names, need not be tested again.
    bool whole = next == end && out->length == path.length &&
                 memcmp(out->text, path.text, path.length) == 0;
    if (!whole && EntryExists(out->text)) {
      learnt = kPathThere;
      part = next;
      continue;
    }
    PathCut(out, before);
    char name[kNameSize];
    if (length < kNameSize &&
        FindIgnoringCase(out, part, length, next < end, name)) {
      if (!PathJoin(out, name, length)) return false;
      learnt = kPathThere;
    } else {
      // Not there at all: the rest is kept as typed.
      found_all = false;
      learnt = kPathMissing;
      if (!PathJoin(out, part, length)) return false;
    }
    part = next;
  }
  // A trailing slash still demands a directory, which was not tested.
  bool slash = path.text[path.length - 1] == '/';
  if (found) *found = slash && learnt == kPathThere ? kPathUnknown : learnt;
  if (slash && (out->length == 0 || out->text[out->length - 1] != '/')) {
    return PathAppend(out, "/", 1);
  }
  return true;
}
