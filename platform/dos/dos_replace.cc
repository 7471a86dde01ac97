// Replacing files safely on DOS: temporary files beside their targets,
// moves into place, and stop requests (Ctrl-C, Ctrl-Break, critical disk
// errors) that let the program end cleanly instead of leaving them behind.
#include "common/text.h"
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

extern "C" {
// The exit code of the first stop request, 0 while there has been none.
volatile uint8_t dos_stop_code;
void DosOnBreak();
void DosOnCriticalError();
}

// Int 23h, raised by DOS when it finds Ctrl-C or Ctrl-Break: note the
// request and let DOS restart the call it interrupted (IRET continues).
// Int 24h, a critical error: answer "fail" (3), so that the call that met
// it returns an error. DS is not trusted in either; CS is the program's.
asm(".pushsection .text.DosOnBreak,\"ax\"\n"
    "DosOnBreak:\n"
    "  movb $130, %cs:dos_stop_code\n"
    "  iretw\n"
    "DosOnCriticalError:\n"
    "  movb $3, %al\n"
    "  iretw\n"
    ".popsection");

namespace {

const uint16_t kReadOnly = 0x01;
const uint16_t kVolumeOrFolder = 0x18;
const int32_t kFileExists = 0x50;

// The files FileCreateTemp made that are still there, kept in fixed storage
// for the clean-up at exit. A slot is free while its first byte is 0.
const int kTempSlots = 4;
const uint32_t kTempNameSize = 96;
char tempNames[kTempSlots][kTempNameSize];

// The vectors replaced by InterruptsCatch, 0 where none was.
uint32_t savedBreak;
uint32_t savedCriticalError;

void Forget(const char* path) {
  for (char* slot : tempNames)
    if (slot[0] != 0 && TextEqual(slot, path)) slot[0] = 0;
}

bool DeleteName(const char* path) {
  return DosCallAx(0x4100, 0, 0, Near(path)) >= 0;
}

// Runs when main has returned: removes what FileCreateTemp left and puts
// back the vectors InterruptsCatch replaced. DOS itself restores int 22h,
// 23h and 24h from the PSP when a program ends; this does not rely on it.
void EndCleanly() {
  for (char* slot : tempNames)
    if (slot[0] != 0) DeleteName(slot);
  if (savedBreak) DosSetVector(0x23, savedBreak);
  if (savedCriticalError) DosSetVector(0x24, savedCriticalError);
}

uint32_t Handler(void (*handler)()) {
  return (static_cast<uint32_t>(DosOwnSegment()) << 16) |
         static_cast<uint16_t>(reinterpret_cast<uint32_t>(handler));
}

}  // namespace

// Names are TRZ0xxxx.$$$, four hex digits of a serial number that starts
// from the BIOS tick count, so that runs seldom meet. Int 21h 5Bh (DOS 3+)
// fails on an existing name instead of emptying it.
PlatformFile* FileCreateTemp(const char* beside, bool, char* name,
                             uint32_t size) {
  static uint16_t serial;
  uint16_t folder = 0;
  for (uint16_t i = 0; beside[i] != 0; ++i)
    if (IsPathSeparator(beside[i]) || beside[i] == '/') folder = i + 1;
  char* slot = nullptr;
  for (char* candidate : tempNames)
    if (candidate[0] == 0) slot = candidate;
  if (slot == nullptr || folder + 13u > size || folder + 13u > kTempNameSize)
    return nullptr;
  __builtin_memcpy(name, beside, folder);
  __builtin_memcpy(name + folder, "TRZ00000.$$$", 13);
  if (serial == 0) FarCopyOut(&serial, 0x40, 0x6C, 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint16_t n = ++serial;
    for (int i = 7; i > 3; --i, n >>= 4)
      name[folder + i] = "0123456789ABCDEF"[n & 15];
    int32_t handle = DosCallAx(0x5B00, 0, 0, Near(name));
    if (handle == -kFileExists) continue;
    if (handle < 0) return nullptr;
    TextCopy(slot, kTempNameSize, name);
    DosAtExit = EndCleanly;
    PlatformFile* file = DosWrapHandle(static_cast<uint16_t>(handle), true);
    if (file == nullptr) FileDelete(name);
    return file;
  }
  return nullptr;
}

// DOS renames only to a free name: the file under `to` goes first. A
// read-only file, a folder or a volume label there is left alone.
bool FileReplace(const char* from, const char* to) {
  DosRegs attributes = {0x4300, 0, 0, Near(to), 0, 0};
  if (DosCall(attributes)) {
    if ((attributes.cx & (kReadOnly | kVolumeOrFolder)) != 0) return false;
    if (!DeleteName(to)) return false;
  }
  DosRegs r = {0x5600, 0, 0, Near(from), 0, Near(to)};
  if (!DosCall(r)) return false;
  Forget(from);
  return true;
}

bool FileDelete(const char* path) {
  if (!DeleteName(path)) return false;
  Forget(path);
  return true;
}

// The critical error handler answers "fail", which DOS offers from 3.1 on;
// an older DOS keeps its own handler and asks the user.
void InterruptsCatch() {
  if (savedBreak) return;
  savedBreak = DosGetVector(0x23);
  DosSetVector(0x23, Handler(DosOnBreak));
  uint16_t version = 0x3000;  // AL major, AH minor
  asm volatile("int $0x21" : "+a"(version) : : "bx", "cx", "cc");
  if (static_cast<uint16_t>(version << 8 | version >> 8) >= 0x030A) {
    savedCriticalError = DosGetVector(0x24);
    DosSetVector(0x24, Handler(DosOnCriticalError));
  }
  DosAtExit = EndCleanly;
}

int Interrupted() { return dos_stop_code; }
