// Reads ahead in a module's bit stream for the OLD bytes that its far
// seeks copy, and reads them in OLD's order into one arena: a module of
// many short copies from all over OLD then reads OLD in a few long reads.
#pragma once

#include <stdint.h>

#include "installer/bit_reader.h"

// One seek of the module: where OLD is read from, and how many bytes are
// read there before the next seek (as far as the look ahead went) when the
// arena holds them, else 0.
struct FarPiece {
  uint32_t start;
  uint32_t length;
};

// Copies `count` bytes between buffers that do not overlap; most pieces
// are short, and move in a few words.
inline void CopyPiece(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count > 32) {
    __builtin_memcpy(to, from, count);
    return;
  }
  for (uint32_t i = 0; i + 8 <= count; i += 8) __builtin_memcpy(to + i, from + i, 8);
  for (uint32_t i = count & ~7u; i < count; ++i) to[i] = from[i];
}

// What the decoder needs of the module's header to walk its blocks.
struct BlockPlan {
  uint32_t blockCount;
  uint32_t blockSize;
  uint32_t newFileSize;
  uint32_t wholeBlocks;  // blocks before a short last one (at most blockCount)
};

// Returns true when a seek from OLD position `oldAt` to `offset` goes far
// enough that the OLD stream's buffers are unlikely to hold it.
bool FarSeek(uint32_t offset, uint32_t oldAt);

class FarGather {
 public:
  // Returns a gather whose look ahead `ahead` (the caller's, for as long as
  // the gather lives) goes on from where `bits` stands, at block `block`
  // with `written` bytes of NEW written and OLD at `oldAt`; null when memory
  // is short or the bit stream cannot be shared. Free it with Release (null
  // is ignored).
  static FarGather* Start(BitReader& bits, BitReader* ahead,
                          const BlockPlan& plan, uint32_t block,
                          uint32_t written, uint32_t oldAt);
  static void Release(FarGather* gather);

  // Takes the next seek, to `offset`, looking ahead and reading the next
  // batch from `oldFile` when the last is used up. Stores the bytes held
  // for it in `bytes` and `count` (null and 0: OLD is to be read), valid
  // until the next call. Returns false when the look ahead does not know
  // that seek, or when the next batch has too few short pieces that go
  // far; the gather is then of no further use.
  bool Next(uint32_t offset, PlatformFile* oldFile, const uint8_t** bytes,
            uint32_t* count);

 private:
  static const uint32_t kArena = 2 * 1024 * 1024;
  static const uint32_t kMostPieces = 65536;
  static const uint32_t kChunk = 64 * 1024;

  // Walks the bit stream from where the look ahead stopped until the pieces
  // or the arena are full or the blocks end, listing a new batch. Returns
  // false when the batch is not worth reading.
  bool Scan();
  // Adds `length` bytes read from OLD to the open piece.
  void Extend(uint32_t length);
  // Records a seek to `offset`.
  void Open(uint32_t offset);
  // Ends the open piece, giving it arena room when it is held.
  void Close();
  // Reads every held piece from `oldFile` in OLD's order; a piece OLD does
  // not hold whole is left to be read from OLD when its turn comes.
  void Read(PlatformFile* oldFile);

  BitReader* ahead_;
  BlockPlan plan_;
  uint32_t block_;    // the look ahead's next block
  uint32_t written_;  // NEW bytes before it
  uint32_t oldAt_;    // OLD's position there
  uint32_t far_;      // held pieces of this batch that go far
  bool openFar_;      // the open piece goes far
  bool open_;         // pieces_[count_ - 1] still grows
  bool ended_;        // the blocks or the bits ended
  bool pending_;      // a seek read but not yet recorded (the batch was full)
  uint32_t pendingOffset_, pendingLength_;
  uint32_t count_;    // pieces of this batch
  uint32_t next_;     // the next piece the decoder takes
  uint32_t used_;     // arena bytes given out
  FarPiece pieces_[kMostPieces];
  uint32_t order_[kMostPieces];  // the held pieces in OLD's order
  uint32_t at_[kMostPieces];     // each piece's place in the arena
  uint32_t tally_[4096];         // the sort's buckets
  uint8_t chunk_[kChunk];
  uint8_t arena_[kArena];
};
