// The Windows programs' own small runtime in place of the C library: the
// entry point, the command line in UTF-8, the memory and string functions
// GCC may call, the C++ hooks, and the end of the run.
#include <stddef.h>

#include "platform/windows/windows_calls.h"

extern "C" {
int main(int argc, char** argv);

void* memcpy(void* target, const void* source, size_t count) {
  void* d = target;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return target;
}

void* memmove(void* target, const void* source, size_t count) {
  char* t = static_cast<char*>(target);
  const char* s = static_cast<const char*>(source);
  if (t <= s || t >= s + count) return memcpy(target, source, count);
  while (count--) t[count] = s[count];
  return target;
}

void* memset(void* target, int value, size_t count) {
  void* d = target;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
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

void __cxa_pure_virtual() { ExitProcess(3); }

// The linker brackets the constructors between a -1 and a 0 entry.
extern void (*__CTOR_LIST__[])();

// GCC calls __main at the start of main on Windows: it runs the static
// constructors, once, last first as the C runtime does.
void __main() {
  static bool done;
  if (done) return;
  done = true;
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  for (size_t i = count; i > 0; --i) __CTOR_LIST__[i]();
}

// Static objects are never destroyed: the programs end with ExitProcess.
int atexit(void (*)()) { return 0; }
}  // extern "C"

void* operator new(size_t size) { return MemAlloc(static_cast<uint32_t>(size)); }
void* operator new[](size_t size) { return MemAlloc(static_cast<uint32_t>(size)); }
void operator delete(void* block) { MemFree(block); }
void operator delete[](void* block) { MemFree(block); }
void operator delete(void* block, size_t) { MemFree(block); }
void operator delete[](void* block, size_t) { MemFree(block); }

namespace {

// Returns the arguments of the command line in UTF-8, with room for the
// terminating null; null when memory runs out.
char** Arguments(int* argc) {
  const char16_t* line = reinterpret_cast<const char16_t*>(GetCommandLineW());
  uint32_t space = CommandLineSpace(line);
  int most = static_cast<int>(space / 2 + 1);
  char* text = static_cast<char*>(MemAlloc(space));
  char** argv = static_cast<char**>(MemAlloc(sizeof(char*) * (most + 1)));
  if (text == nullptr || argv == nullptr) return nullptr;
  *argc = SplitCommandLine(line, text, space, argv, most);
  return *argc < 0 ? nullptr : argv;
}

// A program started from Explorer gets a console window of its own, which
// closes when the program ends: it then waits for Enter, so that the user
// can read what it said. Started from a command prompt, it shares the
// console and ends at once.
void KeepWindowOpen() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  ConsoleWrite("\r\nPress Enter to close this window.", 35);
  FlushConsoleInputBuffer(in);
  wchar_t key[16];
  DWORD got;
  do {
    got = 0;
    if (!ReadConsoleW(in, key, 16, &got, nullptr)) break;
  } while (got > 0 && key[got - 1] != '\n' && key[got - 1] != '\r');
  CloseHandle(in);
}

}  // namespace

// The entry point the programs are linked with.
extern "C" void WindowsStart() {
  int argc = 0;
  char** argv = Arguments(&argc);
  int code = argv == nullptr ? 255 : main(argc, argv);
  // Normally every temporary file is gone by now.
  WindowsRemoveTemps();
  if (Interrupted() == 0) KeepWindowOpen();
  ExitProcess(static_cast<UINT>(code));
}
