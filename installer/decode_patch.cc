// DecodePatch: rebuilds the NEW file block by block from OLD bytes and the
// literal stream, as the bit stream directs.
#include "installer/bit_reader.h"
#include "installer/module_installer.h"

namespace {

// The literal stream: positioned on its first use, so that an offset that
// cannot be reached fails only a module that takes a literal.
struct LiteralStream {
  PlatformFile* module;
  uint32_t start;
  bool valid;   // the offset lies inside the package's 32-bit range
  bool placed;  // the module stream stands in the literal stream

  bool Ready() {
    if (!placed) placed = valid && FileSeek(module, start);
    return placed;
  }
  bool Read(uint8_t* buffer, uint32_t count) {
    return count == 0 || (Ready() && FileRead(module, buffer, count) == count);
  }
  int ReadChar() { return Ready() ? FileReadChar(module) : -1; }
};

}  // namespace

bool ModuleInstaller::DecodePatch(PlatformFile* oldFile, PlatformFile* newFile,
                                  PlatformFile* module) {
  uint8_t standardBuffer[kStandardBlockSize];
  uint8_t* block = standardBuffer;
  if (header.blockSize > kStandardBlockSize) {
    block = static_cast<uint8_t*>(MemAlloc(header.blockSize));
    if (!block) return false;
  }
  BitReader bits(module, header.bitStreamLength,
                 ModuleKeyByte(password, header.flags));
  uint32_t start = moduleOffset + header.literalOffset;
  LiteralStream literals = {module, start, start >= moduleOffset, false};

  ProgressBegin();
  // A step count of 0 would divide by zero; it draws like a count of 1.
  uint32_t steps = progressSteps != 0 ? static_cast<uint32_t>(progressSteps) : 1;
  uint32_t interval = (header.blockCount - 1) / steps;
  if (interval == 0) interval = 1;
  bool complete = FileSeek(oldFile, 0);
  uint32_t written = 0;
  for (uint32_t b = 0; complete && b < header.blockCount; ++b) {
    uint32_t left = header.newFileSize - written;
    if (left == 0) {
      // The remaining blocks write nothing, so their bits need not be
      // there; the bar still shows their marks.
      uint32_t last = header.blockCount - 1;
      uint32_t marks = last / interval - (b == 0 ? 0 : (b - 1) / interval) +
                       (b == 0 ? 1 : 0);
      while (marks-- > 0) ProgressStep();
      break;
    }
    if (b % interval == 0) ProgressStep();
    uint32_t length = left > header.blockSize ? header.blockSize : left;
    if (Interrupted()) complete = false;
    uint8_t kind = static_cast<uint8_t>(2 * bits.NextBit());
    kind = static_cast<uint8_t>(kind + bits.NextBit());
    if (kind == kSeekCopy) {
      uint8_t position[4] = {0, 0, 0, 0};
      bits.ReadBytes(position, 3);
      uint32_t offset = position[0] | (position[1] << 8) |
                        (static_cast<uint32_t>(position[2]) << 16);
      complete = complete && !bits.exhausted() && FileSeek(oldFile, offset);
    }
    if (kind == kLiteral) {
      complete = complete && literals.Read(block, length);
    } else if (complete) {
      uint32_t got = FileRead(oldFile, block, length);
      // A Merge block may run past the end of OLD: the bytes there must
      // come from the literals. Copy blocks need every byte.
      complete = got == length || kind == kMerge;
      for (uint32_t i = 0; complete && kind == kMerge && i < length; ++i) {
        if (bits.NextBit()) {
          complete = i < got;
          continue;
        }
        int c = literals.ReadChar();
        if (c < 0) complete = false;
        block[i] = static_cast<uint8_t>(c);
      }
    }
    complete = complete && !bits.exhausted() &&
               FileWrite(newFile, block, length) == length;
    written += length;
  }
  ProgressEnd();
  if (block != standardBuffer) MemFree(block);
  return complete;
}
