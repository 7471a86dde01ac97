// The freestanding runtime of the DOS programs: the memory and string
// functions GCC may call, the near heap, the C++ hooks and the command line
// handed to main.
#include <stddef.h>

#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

extern "C" {
extern char __heap_start[];
// The command tail holds at most 127 bytes, so at most 64 arguments; with
// the program's path and the closing null, 66 entries.
char* DosArgv[66];
int DosArguments();

// Every near block is smaller than 64 KB, so 16-bit string moves do.
void* memcpy(void* target, const void* source, size_t count) {
  uint32_t di = reinterpret_cast<uint32_t>(target);
  uint32_t si = reinterpret_cast<uint32_t>(source), cx = count;
  asm volatile("rep movsb" : "+D"(di), "+S"(si), "+c"(cx) : : "memory");
  return target;
}

void* memmove(void* target, const void* source, size_t count) {
  char* t = static_cast<char*>(target);
  const char* s = static_cast<const char*>(source);
  if (t <= s) return memcpy(target, source, count);
  while (count--) t[count] = s[count];
  return target;
}

void* memset(void* target, int value, size_t count) {
  uint32_t di = reinterpret_cast<uint32_t>(target), cx = count;
  asm volatile("rep stosb" : "+D"(di), "+c"(cx) : "a"(value) : "memory");
  return target;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count--; ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

void __cxa_pure_virtual() {
  for (;;) {
  }
}
}  // extern "C"

void* operator new(size_t size) { return MemAlloc(size); }
void* operator new[](size_t size) { return MemAlloc(size); }
void operator delete(void* block) { MemFree(block); }
void operator delete[](void* block) { MemFree(block); }
void operator delete(void* block, size_t) { MemFree(block); }
void operator delete[](void* block, size_t) { MemFree(block); }

// --- the near heap ------------------------------------------------------------
// First fit over blocks that begin with a 16-bit word: the block's size in
// bytes, header included, with bit 0 set while the block is in use. Free
// neighbours merge as the search walks over them.
namespace {

const uint16_t kStackReserve = 12 * 1024;
const uint16_t kUsed = 1;
bool heapReady;

uint16_t& Word(char* p) { return *reinterpret_cast<uint16_t*>(p); }

char* HeapEnd() { return reinterpret_cast<char*>(0x10000 - kStackReserve); }

}  // namespace

void* MemAlloc(uint32_t size) {
  char* start = __heap_start;
  char* end = HeapEnd();
  if (!heapReady) {
    Word(start) = static_cast<uint16_t>(end - start) & ~1u;
    heapReady = true;
  }
  if (size > static_cast<uint32_t>(end - start)) return nullptr;
  uint16_t need = static_cast<uint16_t>((size + 3) & ~1u);
  for (char* p = start; p < end;) {
    uint16_t h = Word(p);
    if (h & kUsed) {
      p += h & ~kUsed;
      continue;
    }
    for (char* next = p + h; next < end && !(Word(next) & kUsed);
         next = p + h)
      h = static_cast<uint16_t>(h + Word(next));
    if (h >= need) {
      if (h - need >= 4) {
        Word(p + need) = static_cast<uint16_t>(h - need);
        h = need;
      }
      Word(p) = static_cast<uint16_t>(h | kUsed);
      return p + 2;
    }
    Word(p) = h;
    p += h;
  }
  return nullptr;
}

void MemFree(void* block) {
  if (block) Word(static_cast<char*>(block) - 2) &= ~kUsed;
}

// --- the command line -----------------------------------------------------------
// DOS hands over the text after the program name at PSP:81h, its length
// (at most 127) at PSP:80h; arguments are separated by blanks, without
// quoting. Every argument the tail holds is taken.
int DosArguments() {
  static char path[128];
  static char tail[129];
  FarCopyOut(tail, DosOwnSegment(), 0x80, 128);
  uint16_t length = static_cast<uint8_t>(tail[0]);
  if (length > 127) length = 127;
  char* p = tail + 1;
  p[length] = 0;
  if (!DosProgramPath(path, sizeof path)) path[0] = 0;
  int argc = 0;
  DosArgv[argc++] = path;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == '\r') break;
    DosArgv[argc++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    if (*p) *p++ = 0;
  }
  DosArgv[argc] = nullptr;
  return argc;
}
