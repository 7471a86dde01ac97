// The raw DOS calls, which call nothing else of the DOS platform: int 21h
// in inline assembly, interrupt vectors, DOS memory and moves between
// segments, and the program's path from its environment block.
#include "platform/dos/dos_calls.h"

#include "common/crc32.h"

extern "C" {
void (*DosAtExit)();
uint16_t dos_call_regs;
}

// EAX holds `regs` (regparm). The pointer waits in dos_call_regs while DOS
// runs; carry becomes the result: SBB gives -1 on carry, INC makes 0 or 1.
asm(".pushsection .text.DosCall,\"ax\"\n"
    ".globl DosCall\n"
    "DosCall:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movw %ax, dos_call_regs\n"
    "  movw %ax, %di\n"
    "  movw (%di), %ax\n"
    "  movw 2(%di), %bx\n"
    "  movw 4(%di), %cx\n"
    "  movw 6(%di), %dx\n"
    "  movw 8(%di), %si\n"
    "  movw 10(%di), %di\n"
    "  int $0x21\n"
    "  pushw %di\n"
    "  movw dos_call_regs, %di\n"
    "  movw %ax, (%di)\n"
    "  movw %bx, 2(%di)\n"
    "  movw %cx, 4(%di)\n"
    "  movw %dx, 6(%di)\n"
    "  movw %si, 8(%di)\n"
    "  popw 10(%di)\n"
    "  sbbl %eax, %eax\n"
    "  incl %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  retl\n"
    ".popsection");

// AX, BX, CX arrive in EAX, EDX, ECX (regparm), DX on the stack.
asm(".pushsection .text.DosCallAx,\"ax\"\n"
    ".globl DosCallAx\n"
    "DosCallAx:\n"
    "  pushl %ebx\n"
    "  movl %edx, %ebx\n"
    "  movl 8(%esp), %edx\n"
    "  int $0x21\n"
    "  popl %ebx\n"
    "  movzwl %ax, %eax\n"
    "  jnc 1f\n"
    "  negl %eax\n"
    "1:\n"
    "  retl\n"
    ".popsection");

// DOS returns the vector in ES:BX; ES must come back as GCC left it.
uint32_t DosGetVector(uint8_t number) {
  uint16_t ax = static_cast<uint16_t>(0x3500 | number), offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%ax\n\tpopw %%es"
               : "+a"(ax), "=b"(offset)
               :
               : "memory");
  return (static_cast<uint32_t>(ax) << 16) | offset;
}

void DosSetVector(uint8_t number, uint32_t vector) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | number);
  asm volatile("pushw %%ds\n\tmovw %2, %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(ax)
               : "d"(static_cast<uint16_t>(vector)),
                 "r"(static_cast<uint16_t>(vector >> 16))
               : "memory");
}

// Double words first: DOSBox spends its time per element moved.
void FarMove(uint16_t toSegment, uint16_t toOffset, uint16_t fromSegment,
             uint16_t fromOffset, uint16_t count) {
  uint32_t di = toOffset, si = fromOffset, cx = count >> 2;
  asm volatile(
      "pushw %%es\n\tmovw %3, %%es\n\tmovw %4, %%fs\n\t"
      "rep movsl %%fs:(%%si), %%es:(%%di)\n\tmovl %5, %%ecx\n\t"
      "rep movsb %%fs:(%%si), %%es:(%%di)\n\tpopw %%es"
      : "+D"(di), "+S"(si), "+c"(cx)
      : "r"(toSegment), "r"(fromSegment), "r"(static_cast<uint32_t>(count & 3))
      : "memory");
}

// The table loop of common/crc32.cc on the plain register, each byte
// loaded through FS: no move to near memory first.
uint32_t FarCrc32(uint16_t segment, uint16_t offset, uint16_t count,
                  uint32_t crc) {
  if (count == 0) return crc;
  uint32_t s = ~crc, si = offset, cx = count, byte;
  asm volatile(
      "movw %w[segment], %%fs\n"
      "1:\n\t"
      "movzbl %%fs:(%%esi), %[byte]\n\t"
      "incl %%esi\n\t"
      "xorb %%al, %b[byte]\n\t"
      "shrl $8, %%eax\n\t"
      "xorl (%[table],%[byte],4), %%eax\n\t"
      "decl %%ecx\n\t"
      "jnz 1b"
      : "+a"(s), "+S"(si), "+c"(cx), [byte] "=&q"(byte)
      : [segment] "r"(segment), [table] "r"(Crc32Table())
      : "cc", "memory");
  return ~s;
}

// DS points at the buffer while DOS runs; nothing in between touches memory.
int32_t DosHandleIo(uint8_t function, uint16_t handle, uint16_t segment,
                    uint16_t offset, uint16_t count) {
  uint16_t ax = static_cast<uint16_t>(function << 8);
  bool failed;
  asm volatile("pushw %%ds\n\tmovw %w5, %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(ax), "=@ccc"(failed)
               : "b"(handle), "c"(count), "d"(offset), "r"(segment)
               : "memory");
  return failed ? -static_cast<int32_t>(ax) : ax;
}

uint16_t DosAllocate(uint16_t paragraphs) {
  int32_t segment = DosCallAx(0x4800, paragraphs, 0, 0);
  return segment < 0 ? 0 : static_cast<uint16_t>(segment);
}

void DosFree(uint16_t segment) {
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %1, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax)
               : "r"(segment)
               : "cc", "memory");
}

// DOS 3 and later put the program's path behind the environment strings:
// after their closing empty string, a word (1), then the path.
bool DosProgramPath(char* buffer, uint32_t size) {
  uint16_t env = 0;
  FarCopyOut(&env, DosOwnSegment(), 0x2C, 2);
  if (env == 0) return false;
  uint16_t at = 0;
  while (FarPeek(env, at) != 0 || FarPeek(env, at + 1) != 0) {
    if (++at > 0x7FFF) return false;
  }
  at = static_cast<uint16_t>(at + 4);
  for (uint32_t n = 0; n < size; ++n) {
    buffer[n] = static_cast<char>(FarPeek(env, at + n));
    if (buffer[n] == 0) return n > 0;
  }
  return false;
}
