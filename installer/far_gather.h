// Reads ahead in a module's bit stream for the OLD bytes that its far
// seeks copy, and reads them in OLD's order into one arena: a module of
// many short copies from all over OLD then reads OLD in a few long reads.
#pragma once

#include <stdint.h>

#include "installer/bit_reader.h"

// One seek of the module: where OLD is read from, how many bytes are read
// there before the next seek (as far as the look ahead went), and, when the
// arena holds those bytes, where.
struct FarPiece {
  uint32_t start;
  uint32_t length;
  uint32_t block;  // the SeekCopy block's number
  uint32_t at;     // in the arena, or kNotHeld
};

// What the decoder needs of the module's header to walk its blocks.
struct BlockPlan {
  uint32_t blockCount;
  uint32_t blockSize;
  uint32_t newFileSize;
};

// Returns true when a seek from OLD position `oldAt` to `offset` goes far
// enough that the OLD stream's buffers are unlikely to hold it.
bool FarSeek(uint32_t offset, uint32_t oldAt);

class FarGather {
 public:
  static const uint32_t kNotHeld = 0xFFFFFFFFu;

  // Returns a gather whose look ahead `ahead` (the caller's, for as long as
  // the gather lives) goes on from where `bits` stands, at block `block`
  // with `written` bytes of NEW written; null when memory is short or the
  // bit stream cannot be shared. Free it with Release (null is ignored).
  static FarGather* Start(BitReader& bits, BitReader* ahead,
                          const BlockPlan& plan, uint32_t block,
                          uint32_t written);
  static void Release(FarGather* gather);

  // Returns the piece of the SeekCopy at `block` to `offset`, looking ahead
  // and reading the next batch from `oldFile` when the last is used up, or
  // null when the look ahead does not know that seek (then the gather is of
  // no further use). The arena bytes stay until the next call.
  const FarPiece* Next(uint32_t block, uint32_t offset, PlatformFile* oldFile);

  // Returns the arena bytes of `piece` (held ones only).
  const uint8_t* Bytes(const FarPiece& piece) const { return arena_ + piece.at; }

 private:
  static const uint32_t kArena = 1024 * 1024;
  static const uint32_t kMostPieces = 32768;
  static const uint32_t kChunk = 256 * 1024;

  // Walks the bit stream from where the look ahead stopped until the pieces
  // or the arena are full or the blocks end; then reads the held pieces.
  void Scan();
  // Adds `length` bytes read from OLD to the open piece.
  void Extend(uint32_t length);
  // Records a seek to `offset` at block `block`.
  void Open(uint32_t block, uint32_t offset);
  // Ends the open piece, giving it arena room when it is held.
  void Close();
  // Reads every held piece from `oldFile` in OLD's order; a piece OLD does
  // not hold whole is left to be read from OLD when its turn comes.
  void Read(PlatformFile* oldFile);

  BitReader* ahead_;
  BlockPlan plan_;
  uint32_t block_;    // the look ahead's next block
  uint32_t written_;  // NEW bytes before it
  bool open_;         // pieces_[count_ - 1] still grows
  bool ended_;        // the blocks or the bits ended
  bool pending_;      // a seek read but not yet recorded (the batch was full)
  uint32_t pendingBlock_, pendingOffset_, pendingLength_;
  uint32_t count_;    // pieces of this batch
  uint32_t next_;     // the next piece the decoder takes
  uint32_t used_;     // arena bytes given out
  FarPiece pieces_[kMostPieces];
  uint32_t order_[kMostPieces];
  uint32_t sorted_[kMostPieces];
  uint32_t tally_[4096];
  uint8_t chunk_[kChunk];
  uint8_t arena_[kArena];
};
