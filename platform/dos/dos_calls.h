// The raw DOS services the rest of the DOS platform builds on: int 21h with
// its registers, interrupt vectors, DOS memory and bytes outside the
// program's 64 KB segment, the program's path, and the hook run at exit.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The registers int 21h takes and returns. Pointers are offsets in DS (and
// in ES, which equals DS).
struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di;
};

// Calls int 21h with `regs` and stores what DOS returns. Returns false when
// DOS reports an error (carry set); AX then holds the error code. Written
// in assembly (dos_calls.cc), hence C linkage.
extern "C" bool DosCall(DosRegs& regs);

// Calls int 21h with AX, BX, CX and DX as given, for the calls that return
// nothing but AX and leave SI and DI alone. Returns AX, or minus the error
// code when DOS reports an error. In assembly (dos_calls.cc).
extern "C" int32_t DosCallAx(uint16_t ax, uint16_t bx, uint16_t cx,
                             uint16_t dx);

// Returns the 16-bit offset of a near pointer.
inline uint16_t Near(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}

// Returns the program's own segment (the PSP: CS = DS = SS = ES).
inline uint16_t DosOwnSegment() {
  uint16_t segment;
  asm volatile("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Returns interrupt vector `number` as segment << 16 | offset (int 21h 35h).
uint32_t DosGetVector(uint8_t number);

// Points interrupt vector `number` at segment:offset given as by
// DosGetVector (int 21h 25h).
void DosSetVector(uint8_t number, uint32_t vector);

// Returns the byte at segment:offset, through FS (GCC never uses FS).
inline uint8_t FarPeek(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "b"(offset)
               : "memory");
  return value;
}

// Copies `count` bytes from segment `fromSegment`, offset `fromOffset`, to
// segment `toSegment`, offset `toOffset`; the two must not overlap, and
// neither may run past offset FFFFh. Reads through FS, writes through ES,
// which comes back as it was.
void FarMove(uint16_t toSegment, uint16_t toOffset, uint16_t fromSegment,
             uint16_t fromOffset, uint16_t count);

// Returns the running CRC-32 `crc` advanced by the `count` bytes at
// segment:offset, read through FS where they lie.
uint32_t FarCrc32(uint16_t segment, uint16_t offset, uint16_t count,
                  uint32_t crc);

// Copies `count` bytes at segment:offset to the near buffer `target`.
inline void FarCopyOut(void* target, uint16_t segment, uint16_t offset,
                       uint16_t count) {
  FarMove(DosOwnSegment(), Near(target), segment, offset, count);
}

// Reads (`function` 3Fh) or writes (40h) `count` bytes of the DOS handle
// `handle` at segment:offset. Returns the count moved, or minus the DOS
// error code.
int32_t DosHandleIo(uint8_t function, uint16_t handle, uint16_t segment,
                    uint16_t offset, uint16_t count);

// Allocates `paragraphs` of 16 bytes of DOS memory outside the program's
// segment (int 21h 48h). Returns the block's segment, or 0 when DOS has no
// block that large. DosFree gives a block back (49h).
uint16_t DosAllocate(uint16_t paragraphs);
void DosFree(uint16_t segment);

// Stores the program's full path from its environment block, NUL-terminated.
// Returns false when DOS keeps none or it does not fit `size` bytes.
bool DosProgramPath(char* buffer, uint32_t size);

// Called by the start-up code, when set, after main returns and before the
// program ends with main's exit code.
extern "C" void (*DosAtExit)();

// Wraps an open DOS handle in a buffered stream (platform_dos.cc). Closes
// the handle and returns null when there is no memory for the buffer.
PlatformFile* DosWrapHandle(uint16_t handle, bool writing);
