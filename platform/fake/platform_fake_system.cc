// The fake platform's stop requests, file search, program path, screen
// output and memory, with the failures the tests inject (fake_control.h).
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "platform/fake/fake_state.h"

using fake::TheState;

struct PlatformSearch {
  std::vector<std::string> names;
  size_t next = 0;
};

struct LargeBlock {
  uint32_t size;
  uint32_t loaded;
  uint8_t* bytes;  // exactly `size` bytes, so that a sanitizer sees overruns
};

namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tells whether `name` matches `pattern` ("*" any run, "?" any one
// character) without regard to ASCII case.
bool Wildcard(const char* pattern, const char* name) {
  if (*pattern == 0) return *name == 0;
  if (*pattern == '*') {
    for (const char* rest = name;; ++rest) {
      if (Wildcard(pattern + 1, rest)) return true;
      if (*rest == 0) return false;
    }
  }
  return *name != 0 && (*pattern == '?' || Lower(*pattern) == Lower(*name)) &&
         Wildcard(pattern + 1, name + 1);
}

// As Wildcard; a pattern ending in ".*" also matches names without a dot.
bool Matches(const std::string& pattern, const std::string& name) {
  if (Wildcard(pattern.c_str(), name.c_str())) return true;
  size_t size = pattern.size();
  return size >= 2 && pattern.compare(size - 2, 2, ".*") == 0 &&
         name.find('.') == std::string::npos &&
         Wildcard(pattern.substr(0, size - 2).c_str(), name.c_str());
}

bool Allow(uint32_t size) {
  fake::State& s = TheState();
  bool fail = fake::Tick(fake::kAlloc, std::string());
  if (!fail && size > s.memoryLimit - std::min(s.memoryLimit, s.memoryUsed)) {
    ++s.failures;
    fail = true;
  }
  return !fail;
}

}  // namespace

void InterruptsCatch() { TheState().interruptsCaught = true; }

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
  return search->names[search->next++].c_str();
}

void SearchClose(PlatformSearch* search) {
  if (!search) return;
  --TheState().openSearches;
  delete search;
}

bool ProgramPath(const char*, char* buffer, uint32_t size) {
  const std::string& path = TheState().programPath;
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
  void* block = malloc(size == 0 ? 1 : size);
  if (!block) return nullptr;
  TheState().blocks[block] = size;
  TheState().memoryUsed += size;
  return block;
}

void MemFree(void* block) {
  if (!block) return;
  auto found = TheState().blocks.find(block);
  if (found == TheState().blocks.end()) abort();  // not from MemAlloc
  TheState().memoryUsed -= found->second;
  TheState().blocks.erase(found);
  free(block);
}

LargeBlock* LargeAlloc(uint32_t size) {
  if (!Allow(size)) return nullptr;
  LargeBlock* block = new (std::nothrow) LargeBlock;
  uint8_t* bytes = block ? new (std::nothrow) uint8_t[size == 0 ? 1 : size]
                         : nullptr;
  if (!bytes) {
    delete block;
    return nullptr;
  }
  *block = LargeBlock{size, 0, bytes};
  ++TheState().largeBlocks;
  TheState().memoryUsed += size;
  return block;
}

uint32_t LargeLoad(LargeBlock* block, PlatformFile* file, uint32_t count) {
  uint32_t want = std::min(count, block->size);
  uint32_t got = FileRead(file, block->bytes, want);
  block->loaded = std::max(block->loaded, got);
  return got;
}

// A byte beyond those loaded breaks the platform's rule: the program ends
// at once, so that a test or fuzz target sees it.
uint8_t LargeByte(const LargeBlock* block, uint32_t index) {
  if (index >= block->loaded) abort();
  return block->bytes[index];
}

void LargeFree(LargeBlock* block) {
  if (!block) return;
  --TheState().largeBlocks;
  TheState().memoryUsed -= block->size;
  delete[] block->bytes;
  delete block;
}

const char* PlatformName() { return "Fake"; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
