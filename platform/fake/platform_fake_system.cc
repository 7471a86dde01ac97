// The fake platform's stop requests, file search, program path, screen
// output and memory, with the failures the tests inject (fake_control.h).
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "common/name_pattern.h"
#include "platform/fake/fake_state.h"

using fake::TheState;

// Searches, memory blocks, screen text and stop requests all work on the shared state that the
// control calls set up and inspect. A search copies its matching names when it opens, so later
// changes to the files do not alter it. Memory passes through one check that applies both injected
// failures and the limit, and each live block is recorded until it is freed.
struct PlatformSearch {
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares two name characters without regard to ASCII case.
bool SameNoCase(char a, char b) {
  return Lower(a) == Lower(b);
}

// Tells whether `name` matches the search pattern (see PatternMatches).
bool Matches(const std::string& pattern, const std::string& name) {
  return PatternMatches(pattern.c_str(), name.c_str(), SameNoCase);
}

bool Allow(uint32_t size) {
  fake::State& s = TheState();
  bool fail = fake::Tick(fake::kAlloc, std::string());
  // The min keeps the subtraction from wrapping when the limit was set below what is in use. With
  // 600 of 1000 used, 400 remain.
  if (!fail && size > s.memoryLimit - std::min(s.memoryLimit, s.memoryUsed)) {
    ++s.failures;
    fail = true;
  }
  return !fail;
}

}  // namespace

void InterruptsCatch() { TheState().interruptsCaught = true; }

// Asking counts as no call, so polling does not bring an armed stop request closer.
int Interrupted() { return TheState().stopCode; }

PlatformSearch* SearchOpen(const char* pattern) {
  std::string normal = fake::Normal(pattern);
  std::string folder = fake::FolderOf(normal);
  std::string names = fake::LastComponent(normal);
  if (!fake::FolderExists(folder)) return nullptr;
  PlatformSearch* search = new PlatformSearch;
  std::string folderKey = fake::Key(folder);
  for (const auto& file : TheState().files) {
    std::string name = fake::LastComponent(file.second.name);
    // Comparing whole folder keys keeps files in subfolders out, and names starting with a dot are
    // passed over.
    if (fake::FolderOf(file.first) == folderKey && name[0] != '.' &&
        Matches(names, name))
      search->names.push_back(name);
  }
  std::sort(search->names.begin(), search->names.end());
  ++TheState().openSearches;
  return search;
}

const char* SearchNext(PlatformSearch* search) {
  if (search->next >= search->names.size()) return nullptr;
  // The text belongs to the search and is valid until SearchClose.
  return search->names[search->next++].c_str();
}

void SearchClose(PlatformSearch* search) {
  if (!search) return;
  --TheState().openSearches;
  delete search;
}

bool ProgramPath(const char*, char* buffer, uint32_t size) {
  const std::string& path = TheState().programPath;
  // A path that does not fit with its final zero is refused, not cut short.
  if (path.empty() || path.size() + 1 > size) return false;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

void ConsoleWrite(const char* text, uint32_t length) {
  TheState().console.append(text, length);
}

void StdoutWrite(const char* text, uint32_t length) {
  TheState().out.append(text, length);
}

void StdoutFlush() {}

void* MemAlloc(uint32_t size) {
  if (!Allow(size)) return nullptr;
  // malloc(0) may return null, which would look like a failure, so an empty block asks for one
  // byte.
  void* block = malloc(size == 0 ? 1 : size);
  if (!block) return nullptr;
  TheState().blocks[block] = size;
  TheState().memoryUsed += size;
  return block;
}

void MemFree(void* block) {
  if (!block) return;
  auto found = TheState().blocks.find(block);
  // Freeing a block twice also ends here, since the first free removed its record.
  if (found == TheState().blocks.end()) abort();  // not from MemAlloc
  TheState().memoryUsed -= found->second;
  TheState().blocks.erase(found);
  free(block);
}

const char* PlatformName() { return "Fake"; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
