// One action of a 1.60 module's bit stream: a block, or a run of whole
// Copy or Literal blocks. The decoder reads them as it goes, or takes them
// from a gather that read them ahead.
#pragma once

#include <stdint.h>

#include "common/module_format.h"
#include "installer/bit_reader.h"

// What the decoder needs of the module's header to walk its blocks.
struct BlockPlan {
  uint32_t blockCount;
  uint32_t blockSize;
  uint32_t newFileSize;
  uint32_t wholeBlocks;  // blocks before a short last one (at most blockCount)
};

// The kinds of a step besides the four block kinds.
enum StepKind : uint8_t {
  kCopyRun = 4,     // `value` whole Copy blocks
  kLiteralRun = 5,  // `value` whole Literal blocks
  kStop = 6,        // the bit stream ends inside a block's kind or position
};

struct BlockStep {
  uint8_t kind;    // a BlockKind or a StepKind
  uint32_t value;  // runs: blocks; SeekCopy: the OLD position
  // SeekCopy: `count` OLD bytes from `value` on, held for it (null: none);
  // a Merge puts its literals over them in place.
  uint8_t* held;
  uint32_t count;
  // Merge: its flags read ahead, 16 to a word (null: still in the stream),
  // of which the first `whole` groups came whole from the stream.
  const uint16_t* flags;
  uint32_t whole;
};

// Reads the next step from `bits`, a run of up to `most` blocks where one
// begins; a Merge's flags stay in the stream. A kind or a position cut off
// by the stream's end gives kStop.
inline void ReadStep(BitReader& bits, uint32_t most, BlockStep* step) {
  step->held = nullptr;
  step->count = 0;
  step->flags = nullptr;
  step->whole = 0;
  uint32_t run = bits.SkipPairs(most, false);
  step->kind = kCopyRun;
  if (run == 0) {
    run = bits.SkipPairs(most, true);
    step->kind = kLiteralRun;
  }
  step->value = run;
  if (run > 0) return;
  // The first bit read is the kind's high bit.
  uint32_t pair = bits.ReadBits(2);
  step->kind = static_cast<uint8_t>(((pair & 1u) << 1) | (pair >> 1));
  if (step->kind == kSeekCopy) step->value = bits.ReadBits(24);
  if (bits.exhausted()) step->kind = kStop;
}
