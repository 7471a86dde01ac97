// The DOS services the platform layer and the start-up code share: int 21h
// with its registers, and bytes outside the program's 64 KB segment.
#pragma once

#include <stdint.h>

// The registers int 21h takes and returns. Pointers are offsets in DS.
struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di;
};

// Calls int 21h with `regs` and stores what DOS returns. Returns false when
// DOS reports an error (carry set); AX then holds the error code.
bool DosCall(DosRegs& regs);

// Returns the program's own segment (the PSP: CS = DS = SS = ES).
inline uint16_t DosOwnSegment() {
  uint16_t segment;
  asm volatile("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Returns the byte at segment:offset, through FS (GCC never uses FS).
inline uint8_t FarPeek(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "b"(offset)
               : "memory");
  return value;
}

// Copies `count` near bytes at `source` to segment:offset.
inline void FarCopyIn(uint16_t segment, uint16_t offset, const void* source,
                      uint16_t count) {
  uint32_t di = offset, si = reinterpret_cast<uint32_t>(source), cx = count;
  asm volatile(
      "pushw %%es\n\tmovw %3, %%es\n\trep movsb\n\tpopw %%es"
      : "+D"(di), "+S"(si), "+c"(cx)
      : "r"(segment)
      : "memory");
}

// Copies `count` bytes at segment:offset to the near buffer `target`.
void FarCopyOut(void* target, uint16_t segment, uint16_t offset,
                uint16_t count);

// Stores the program's full path from its environment block, NUL-terminated.
// Returns false when DOS keeps none or it does not fit `size` bytes.
bool DosProgramPath(char* buffer, uint32_t size);
