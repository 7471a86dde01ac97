// The POSIX platform layer's file search (wildcards, names sorted by byte
// order) and the running program's own path.
#define _FILE_OFFSET_BITS 64  // stat of large files on 32-bit hosts

#include "platform/platform.h"
#include "platform/posix/posix_path.h"
#include "common/name_pattern.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

// Names are gathered and sorted when the search opens, so the order is the
// same on every system and file system. They lie one after another, each
// with its NUL, in `pool`; `names` points into it once it is complete.
struct PlatformSearch {
  char* pool;
  size_t poolUsed;
  size_t poolSize;
  char** names;
  size_t count;
  size_t next;
};

namespace {

// Compares two name characters without regard to ASCII case.
bool SameNoCase(char a, char b) {
  return LowerAscii(a) == LowerAscii(b);
}

// Adds a copy of `name` to the search's pool. Returns false when memory
// runs out.
bool AddName(PlatformSearch* search, const char* name) {
  size_t length = strlen(name) + 1;
  if (search->poolSize - search->poolUsed < length) {
    size_t size = search->poolSize * 2 + length + 256;
    char* grown = static_cast<char*>(realloc(search->pool, size));
    if (grown == nullptr) return false;
    search->pool = grown;
    search->poolSize = size;
  }
  memcpy(search->pool + search->poolUsed, name, length);
  search->poolUsed += length;
  ++search->count;
  return true;
}

int CompareNames(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Points `names` at each name of the complete pool and sorts them. Returns
// false when memory runs out.
bool SortNames(PlatformSearch* search) {
  search->names =
      static_cast<char**>(malloc((search->count + 1) * sizeof(char*)));
  if (search->names == nullptr) return false;
  char* name = search->pool;
  for (size_t i = 0; i < search->count; ++i) {
    search->names[i] = name;
    name += strlen(name) + 1;
  }
  qsort(search->names, search->count, sizeof(char*), CompareNames);
  return true;
}

// Stores the canonical absolute form of `path` in `out`. Returns false on
// failure.
bool RealPath(const char* path, PathText* out) {
  if (realpath(path, out->text) == nullptr) return false;
  out->length = strlen(out->text);
  return true;
}

// Stores the running program's real path as the system reports it in
// `out`. Returns false when it cannot be found or does not fit.
bool ExecutablePathFromSystem(PathText* out) {
#if defined(__linux__)
  ssize_t length = readlink("/proc/self/exe", out->text, sizeof out->text);
  if (length < 0 || static_cast<size_t>(length) >= sizeof out->text) {
    return false;
  }
  PathCut(out, static_cast<size_t>(length));
  return true;
#elif defined(__APPLE__)
  PathText path;
  uint32_t size = sizeof path.text;
  if (_NSGetExecutablePath(path.text, &size) != 0) return false;
  return RealPath(path.text, out);
#else
  (void)out;
  return false;
#endif
}

// Stores the real path of the program started as `argv0` in `out`,
// searching PATH the way a shell does for a bare name. Returns false when it
// is not found; a PATH entry too long to join with `argv0` is passed over.
bool ExecutablePathFromArgv0(const char* argv0, PathText* out) {
  if (argv0 == nullptr || *argv0 == '\0') return false;
  if (strchr(argv0, '/') != nullptr) return RealPath(argv0, out);
  const char* list = getenv("PATH");
  if (list == nullptr) list = "/usr/bin:/bin";
  for (const char* dir = list;; ++dir) {
    const char* end = strchr(dir, ':');
    if (end == nullptr) end = dir + strlen(dir);
    PathText candidate;
    if (end == dir) {
      PathSet(&candidate, ".", 1);
    } else {
      PathSet(&candidate, dir, static_cast<size_t>(end - dir));
    }
    if (candidate.length > 0 &&
        PathJoin(&candidate, argv0, strlen(argv0)) &&
        IsRegularFile(candidate.text) && access(candidate.text, X_OK) == 0) {
      return RealPath(candidate.text, out);
    }
    if (*end == '\0') return false;
    dir = end;
  }
}

}  // namespace

PlatformSearch* SearchOpen(const char* pattern) {
  PathText typed;
  if (!PathSet(&typed, pattern, strlen(pattern))) return nullptr;
  for (size_t i = 0; i < typed.length; ++i) {
    if (typed.text[i] == '\\') typed.text[i] = '/';
  }
  size_t folder = FolderLength(typed.text, typed.length);
  PathText dir;
  PathSet(&dir, "", 0);
  if (folder > 0) {
    // The folder without its slash, but "/" stays itself.
    PathText typed_dir;
    PathSet(&typed_dir, typed.text, folder == 1 ? 1 : folder - 1);
    if (!ResolvePath(typed_dir.text, &dir)) return nullptr;
  }
  const char* name_pattern = typed.text + folder;
  PathText stem = dir;
  DIR* listing = opendir(dir.length == 0 ? "." : dir.text);
  if (listing == nullptr) return nullptr;
  PlatformSearch* search =
      static_cast<PlatformSearch*>(calloc(1, sizeof(PlatformSearch)));
  bool ok = search != nullptr;
  while (const dirent* entry = ok ? readdir(listing) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    if (!PatternMatches(name_pattern, entry->d_name, SameNoCase)) continue;
    // A name too long to open is an error, not a file passed over.
    ok = PathJoin(&stem, entry->d_name, strlen(entry->d_name));
    if (ok && IsRegularFile(stem.text)) ok = AddName(search, entry->d_name);
    PathCut(&stem, dir.length);
  }
  closedir(listing);
  if (ok && SortNames(search)) return search;
  SearchClose(search);
  return nullptr;
}

const char* SearchNext(PlatformSearch* search) {
  if (search->next >= search->count) return nullptr;
  return search->names[search->next++];
}

void SearchClose(PlatformSearch* search) {
  if (search == nullptr) return;
  free(search->names);
  free(search->pool);
  free(search);
}

bool ProgramPath(const char* argv0, char* buffer, uint32_t size) {
  PathText path;
  if (!ExecutablePathFromSystem(&path) &&
      !ExecutablePathFromArgv0(argv0, &path)) {
    return false;
  }
  if (path.length >= size) return false;
  memcpy(buffer, path.text, path.length + 1);
  return true;
}
