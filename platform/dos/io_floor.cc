// FLOOR.EXE FILE: reads FILE in pieces of 32 KB, sums their CRC-32 and
// writes each piece back over itself, the least a program that reads, sums
// and rewrites a file spends in DOS. Prints the CRC-32. For the benchmark.
#include "common/crc32.h"
#include "platform/dos/dos_calls.h"

namespace {

const uint16_t kPiece = 32768;
uint8_t piece[kPiece];

void PrintHex(uint32_t value) {
  char text[10];
  for (int i = 7; i >= 0; --i, value >>= 4)
    text[i] = "0123456789ABCDEF"[value & 15];
  text[8] = '\r';
  text[9] = '\n';
  DosCallAx(0x4000, 1, sizeof text, Near(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int32_t handle = DosCallAx(0x3D02, 0, 0, Near(argv[1]));
  if (handle < 0) return 1;
  uint16_t h = static_cast<uint16_t>(handle);
  uint32_t crc = 0, at = 0;
  for (;;) {
    int32_t got = DosCallAx(0x3F00, h, kPiece, Near(piece));
    if (got <= 0) break;
    crc = Crc32Buffer(piece, static_cast<uint32_t>(got), crc);
    DosCallAx(0x4200, h, static_cast<uint16_t>(at >> 16), static_cast<uint16_t>(at));
    if (DosCallAx(0x4000, h, static_cast<uint16_t>(got), Near(piece)) != got) return 1;
    at += static_cast<uint32_t>(got);
    if (got < kPiece) break;
  }
  DosCallAx(0x3E00, h, 0, 0);
  PrintHex(crc);
  return 0;
}
