// Reads a module's steps ahead in batches and the OLD bytes that their far
// seeks copy in OLD's order into one arena: a module of many short copies
// from all over OLD then reads OLD in a few long reads.
#pragma once

#include <stdint.h>

#include "installer/block_step.h"

// One seek of the module: where OLD is read from, and how many bytes are
// read there before the next seek (as far as the batch went) when the
// arena holds them, else 0.
struct FarPiece {
  uint32_t start;
  uint32_t length;
};

// Copies `count` bytes between buffers that do not overlap; most pieces
// are short, and move in a few words, the last of which may overlap the
// one before.
inline void CopyPiece(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count > 32) {
    __builtin_memcpy(to, from, count);
  } else if (count >= 8) {
    for (uint32_t i = 0; i + 8 < count; i += 8) __builtin_memcpy(to + i, from + i, 8);
    __builtin_memcpy(to + count - 8, from + count - 8, 8);
  } else {
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

// Returns true when a seek from OLD position `oldAt` to `offset` goes far
// enough that the OLD stream's buffers are unlikely to hold it.
bool FarSeek(uint32_t offset, uint32_t oldAt);

class FarGather {
 public:
  // Returns a gather that takes over reading `bits` (the decoder's, for as
  // long as the gather lives) from where it stands, at block `block` with
  // `written` bytes of NEW written and OLD at `oldAt`; null when memory is
  // short. Free it with Release (null is ignored).
  static FarGather* Start(BitReader& bits, const BlockPlan& plan, uint32_t block,
                          uint32_t written, uint32_t oldAt);
  static void Release(FarGather* gather);

  // Returns true when the next Take reads a new batch, over the bytes that
  // the last one held.
  bool BatchUsedUp() const { return stepNext_ == stepCount_; }

  // Takes the next step into `step`, reading the next batch ahead (and its
  // OLD pieces from `oldFile`, which is then placed back, or the step is
  // kStop) when the last is used up; the held bytes and flags stay valid
  // until then. Returns false when there is none: the blocks or the bits
  // ended, or the last batch had too few short pieces that go far. The
  // decoder then reads `bits` itself again.
  bool Take(PlatformFile* oldFile, BlockStep* step) {
    if (stepNext_ == stepCount_ && !NextBatch(oldFile)) return false;
    uint32_t packed = steps_[stepNext_++];
    step->kind = static_cast<uint8_t>(packed & 7u);
    step->value = packed >> 3;
    step->held = nullptr;
    step->count = 0;
    step->flags = nullptr;
    step->whole = 0;
    if (step->kind == kSeekCopy && next_ < count_) {
      step->count = pieces_[next_].length;
      if (step->count != 0) step->held = arena_ + at_[next_];
      ++next_;
    } else if (step->kind == kMerge) {
      step->flags = flags_ + flagNext_;
      step->whole = step->value;
      flagNext_ += step->value;
    }
    return true;
  }

 private:
  static const uint32_t kArena = 9 * 256 * 1024;
  static const uint32_t kMostPieces = 96 * 1024;
  static const uint32_t kMostSteps = 256 * 1024;
  static const uint32_t kFlagWords = 65536;
  static const uint32_t kRegion = 64 * 1024;        // OLD's, as pieces are sorted
  static const uint32_t kChunk = kRegion + 4 * 1024;  // a region's read

  // Reads the next batch and its OLD pieces. Returns false when there is
  // none.
  bool NextBatch(PlatformFile* oldFile);
  // Reads the next batch of steps from the bit stream until the steps, the
  // pieces, the flags or the arena are full or the blocks end. Returns
  // false when the batch is not worth reading from OLD.
  bool Scan();
  // Reads every held piece from `oldFile`, a region of OLD at a time in
  // OLD's order; a piece OLD does not hold whole is left to be read from
  // OLD when its turn comes.
  void Read(PlatformFile* oldFile);

  BitReader* bits_;
  BlockPlan plan_;
  uint32_t block_;    // the next block to read
  uint32_t written_;  // NEW bytes before it
  uint32_t oldAt_;    // OLD's position there
  bool ended_;        // the blocks or the bits ended
  bool givenUp_;      // the last batch was not worth reading
  uint32_t count_;    // pieces of this batch
  uint32_t next_;     // the next piece the decoder takes
  uint32_t stepCount_, stepNext_;  // steps of this batch, and the next one
  uint32_t flagNext_;              // the next flag word the decoder takes
  uint32_t steps_[kMostSteps];     // kind in the low 3 bits, value above
  uint16_t flags_[kFlagWords];
  FarPiece pieces_[kMostPieces];
  uint32_t order_[kMostPieces];  // the held pieces by OLD's regions
  uint32_t at_[kMostPieces];     // each piece's place in the arena
  uint32_t tally_[(1u << 24) / kRegion];  // the sort's regions of 24-bit starts
  uint8_t chunk_[kChunk];
  uint8_t arena_[kArena];
};
