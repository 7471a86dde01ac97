// The writing side of the module format: a bit writer (the mirror of the
// installer's bit reader), an encoder from an explicit list of blocks to a
// bit stream and a literal stream, and the serialiser of a whole module.
// Each writer can run without a buffer to measure what it would write.
#pragma once

#include <stdint.h>

#include "common/bytes.h"
#include "common/module_format.h"

// Packs bits least significant first and scrambles each finished byte with
// the key byte. A null buffer counts bytes without storing them.
class BitWriter {
 public:
  BitWriter(uint8_t* buffer, uint32_t capacity, uint8_t keyByte);

  void PutBit(uint32_t bit);
  // Puts the 8 bits of `value`, bit 0 first.
  void PutByte(uint8_t value);
  // Puts the low `count` bytes of `value`, least significant first.
  void PutBytes(uint32_t value, int count);
  // Stores a partly filled last byte (its unused high bits zero). Returns
  // the stream's length in bytes.
  uint32_t Finish();

  uint32_t length() const { return out_.length(); }
  bool overflowed() const { return out_.overflowed(); }

 private:
  ByteWriter out_;
  uint8_t current_;
  uint8_t bitIndex_;
};

enum EncodeResult {
  kEncodeOk = 0,
  kEncodeMismatch = 1,      // a Copy or SeekCopy block whose OLD bytes differ
  kEncodeOldOverrun = 2,    // a Copy or SeekCopy block reads past the end of OLD
  kEncodeSeekRange = 3,     // a seek beyond the 24-bit OLD positions
  kEncodeTooFewBlocks = 4,  // the blocks end before the NEW file does
  kEncodeTooLong = 5,       // a text longer than its length field allows
  kEncodeOverflow = 6,      // an output buffer is too small
};

// One block of a patch; `oldPosition` is used by kSeekCopy only.
struct PatchBlock {
  BlockKind kind;
  uint32_t oldPosition;
};

// What the block search takes each part of a block program to cost, in
// sixteenths of a bit (kCostUnit). The defaults are a 1.60 module's exact
// costs: two kind bits per block, a flag per Merge byte and 8 bits per byte
// that differs, 24 bits per seek, 8 bits per Literal byte.
const uint32_t kCostUnit = 16;
struct BlockCosts {
  uint32_t copy = 2 * kCostUnit;           // a Copy block
  uint32_t merge = 2 * kCostUnit;          // a Merge block, before its bytes
  uint32_t mergeSame = 1 * kCostUnit;      // a Merge byte that OLD holds
  uint32_t mergeDiffer = 9 * kCostUnit;    // a Merge byte that differs
  uint32_t literal = 2 * kCostUnit;        // a Literal block, before its bytes
  uint32_t literalByte = 8 * kCostUnit;    // a Literal byte
  uint32_t seek = 26 * kCostUnit;          // a SeekCopy block...
  uint32_t seekPerBit = 0;                 // ...and per bit of its distance
};

struct PatchInput {
  const uint8_t* oldData;
  uint32_t oldSize;
  const uint8_t* newData;
  uint32_t newSize;
  uint16_t blockSize;
  // The highest OLD position the search may seek to: kMaxSeekPosition for
  // 1.60 modules, any for coded ones (EncodePatch tests its own limit).
  uint32_t seekLimit = kMaxSeekPosition;
  BlockCosts costs = BlockCosts();  // what the search weighs; the encoders ignore it
};

// Encodes `count` blocks that rebuild `newData` from `oldData`, reading OLD
// as the decoder does (its position carries over from block to block). A
// Merge block flags an OLD byte 1 where it equals the NEW byte and takes a
// literal elsewhere. Blocks past the NEW file's end are encoded as empty.
// Returns kEncodeOk, or the first fault found.
EncodeResult EncodePatch(const PatchInput& input, const PatchBlock* blocks,
                         uint32_t count, BitWriter* bits, ByteWriter* literals);

// Where the decoder stands between two blocks: the NEW bytes it has written
// and its OLD read position.
struct PatchCursor {
  uint32_t written;
  uint32_t oldPosition;
};

// Returns the bytes of the block the decoder reads at `at` (0 past NEW's end).
inline uint32_t PatchBlockLength(const PatchInput& input, const PatchCursor& at) {
  uint32_t left = input.newSize - at.written;
  return left > input.blockSize ? input.blockSize : left;
}

// Moves `at` past `block` as the decoder does (a Copy or Merge reads on at
// most to OLD's end); checks nothing.
void AdvancePatchCursor(const PatchInput& input, const PatchBlock& block, PatchCursor* at);

// Encodes `count` blocks as EncodePatch does, from the decoder standing at
// `*at` (moved past them), its bits from the first bit of `bits`: a part of
// the streams whose pieces are joined where the bit stream is at a byte
// boundary. Returns kEncodeOk or the first fault; checks neither NEW's end
// nor the buffers.
EncodeResult EncodePatchPart(const PatchInput& input, const PatchBlock* blocks,
                             uint32_t count, PatchCursor* at, BitWriter* bits,
                             ByteWriter* literals);

// The four texts of a module, NUL-terminated.
struct ModuleTexts {
  const char* producer;
  const char* oldName;
  const char* newName;
  const char* comment;
};

// Returns the length of a module with these texts and streams.
uint32_t ModuleLength(const ModuleTexts& texts, uint32_t bitStreamLength,
                      uint32_t literalLength);

// Serialises a module into `out`: header, texts, bit stream, and the literal
// stream right behind it. Fills the header's text lengths, bitStreamLength
// and literalOffset; the caller sets the other fields. Returns kEncodeOk,
// kEncodeTooLong or kEncodeOverflow.
EncodeResult WriteModule(ModuleHeader* header, const ModuleTexts& texts,
                         const uint8_t* bitStream, uint32_t bitStreamLength,
                         const uint8_t* literals, uint32_t literalLength,
                         uint8_t* out, uint32_t capacity);
