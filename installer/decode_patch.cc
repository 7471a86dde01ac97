// DecodePatch: rebuilds the NEW file block by block from OLD bytes and the
// literal stream, as the bit stream directs.
#include "installer/bit_reader.h"
#include "installer/module_installer.h"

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
  uint32_t literals = moduleOffset + header.literalOffset;
  bool literalsReady = literals >= moduleOffset && FileSeek(module, literals);

  ProgressBegin();
  // A step count of 0 would divide by zero; it draws like a count of 1.
  uint32_t steps = progressSteps != 0 ? static_cast<uint32_t>(progressSteps) : 1;
  uint32_t interval = (header.blockCount - 1) / steps;
  if (interval == 0) interval = 1;
  bool complete = FileSeek(oldFile, 0) && literalsReady;
  uint32_t written = 0;
  for (uint32_t b = 0; complete && b < header.blockCount; ++b) {
    if (b % interval == 0) ProgressStep();
    uint32_t left = header.newFileSize - written;
    uint32_t length = left > header.blockSize ? header.blockSize : left;
    uint8_t kind = static_cast<uint8_t>(2 * bits.NextBit());
    kind = static_cast<uint8_t>(kind + bits.NextBit());
    if (kind == kSeekCopy) {
      uint8_t position[4] = {0, 0, 0, 0};
      bits.ReadBytes(position, 3);
      uint32_t offset = position[0] | (position[1] << 8) |
                        (static_cast<uint32_t>(position[2]) << 16);
      complete = !bits.exhausted() && FileSeek(oldFile, offset);
    }
    if (kind == kLiteral) {
      complete = complete && FileRead(module, block, length) == length;
    } else {
      complete = complete && FileRead(oldFile, block, length) == length;
    }
    if (kind == kMerge) {
      for (uint32_t i = 0; complete && i < length; ++i) {
        if (bits.NextBit()) continue;
        int c = FileReadChar(module);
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
