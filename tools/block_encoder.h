// Choosing the blocks of a patch: a beam search over OLD read positions
// (fast, for any size) and an exact dynamic program (small inputs only).
// Costs are counted in sixteenths of a bit as the input's BlockCosts weigh
// them; with 1.60's costs they are exact and the module's body (bit stream
// plus literals) takes BodyBytes(cost) bytes.
#pragma once

#include <stdint.h>

#include <vector>

#include "common/module_writer.h"
#include "tools/suffix_index.h"

// Returns the cost of one block by kind under `c`: a Copy; a Merge of
// `length` bytes of which `mismatches` differ; a SeekCopy from OLD position
// `from` to `to`; a Literal of `length` bytes.
inline uint64_t CopyBits(const BlockCosts& c) { return c.copy; }
inline uint64_t MergeBits(const BlockCosts& c, uint32_t length, uint32_t mismatches) {
  return c.merge + uint64_t{c.mergeSame} * (length - mismatches) +
         uint64_t{c.mergeDiffer} * mismatches;
}
inline uint64_t SeekCopyBits(const BlockCosts& c, uint32_t from, uint32_t to) {
  uint32_t distance = from < to ? to - from : from - to;
  uint32_t bits = distance == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(distance));
  return c.seek + uint64_t{c.seekPerBit} * bits;
}
inline uint64_t LiteralBits(const BlockCosts& c, uint32_t length) {
  return c.literal + uint64_t{c.literalByte} * length;
}

// Returns the number of bytes of body (bit stream plus literals) that
// `cost` takes under 1.60's costs.
inline uint64_t BodyBytes(uint64_t cost) { return (cost + 8 * kCostUnit - 1) / (8 * kCostUnit); }

struct BeamSettings {
  int width = 16;           // OLD positions kept per block
  int seekCandidates = 6;   // exact matches tried per block
  uint32_t lookahead = 512; // bytes compared to rank the matches
  bool seekAlways = false;  // look for seeks also after an exact Copy
  // ...or only after one whose OLD bytes stop agreeing with NEW within
  // this many bytes past the block (0: never), in blocks of at least
  // seekUnlessMinBlock bytes: a lookup costs the same in every block, what
  // it can save grows with the block
  uint32_t seekUnlessAgreeing = 0;
  uint32_t seekUnlessMinBlock = 32;
  uint32_t window = 128;    // NEW bytes ahead that rank the positions kept
  // Where OLD at the cheapest state's position agrees with NEW for at
  // least this many bytes (0: never looked for), that state alone copies
  // on to a little before the agreement ends.
  uint32_t inStepBytes = 0;
  uint32_t refineRadius = 0;   // RefineBlocks on the beam's path; 0: none
};

struct BlockChoice {
  uint16_t blockSize = 0;
  std::vector<PatchBlock> blocks;
  uint64_t cost = 0;  // sixteenths of a bit, see above
};

// Returns the blocks the beam search finds for `input` (its blockSize set),
// with their cost. `index` covers input.oldData.
BlockChoice BeamEncode(const PatchInput& input, const OldIndex& index,
                       const BeamSettings& settings);

// The beam's path over the blocks first .. first + kinds.size() - 1: their
// kinds, the OLD position before the first and after each (where a
// SeekCopy ends, which gives its position), their bits.
struct PathPiece {
  uint32_t first = 0;
  uint32_t start = 0;
  std::vector<BlockKind> kinds;
  std::vector<uint32_t> after;
  uint64_t cost = 0;
};

// Returns the beam's path over blocks [first, last) of `input`, entering
// at whichever of the OLD positions `starts` serves best (each at cost 0);
// no refinement. BeamEncode is the piece [0, all) from position 0.
PathPiece BeamPiece(const PatchInput& input, const OldIndex& index,
                    const BeamSettings& settings, uint32_t first, uint32_t last,
                    const std::vector<uint32_t>& starts);

// Returns `start` improved by the exact dynamic program over the OLD
// positions within `radius` of its path after every block (its cost never
// rises): it finds the nearby choices a beam misses, such as a seek a few
// bytes early that lines up a later run of Merges. Time and memory grow
// with blocks x (2 radius + 1), time also with the block size.
BlockChoice RefineBlocks(const PatchInput& input, const BlockChoice& start,
                         uint32_t radius);

// Returns the bytes of block b: the block size, less for the last block.
inline uint32_t BlockLength(const PatchInput& in, uint32_t b) {
  uint32_t begin = b * in.blockSize;
  return in.blockSize < in.newSize - begin ? in.blockSize : in.newSize - begin;
}

// Returns the OLD position after block b when it is read from `before`.
inline uint32_t NextPosition(const PatchInput& in, uint32_t b, const PatchBlock& block,
                             uint32_t before) {
  uint32_t length = BlockLength(in, b);
  return block.kind == kLiteral ? before
         : block.kind == kSeekCopy ? block.oldPosition + length : before + length;
}

// Returns block b of `piece` (piece.first <= b < its end).
inline PatchBlock PieceBlock(const PatchInput& in, const PathPiece& piece, uint32_t b) {
  uint32_t length = BlockLength(in, b);
  BlockKind kind = piece.kinds[b - piece.first];
  return {kind, kind == kSeekCopy ? piece.after[b - piece.first] - length : 0};
}

// Returns the bits of block b read from OLD position `before`, or
// UINT64_MAX when it cannot be encoded there (a Copy that differs, a read
// past OLD's end, a seek past the limit).
uint64_t BlockBits(const PatchInput& input, uint32_t b, const PatchBlock& block,
                   uint32_t before);

// Returns the bits of all of `blocks`, or UINT64_MAX when one of them
// cannot be encoded or their number is not the input's.
uint64_t BlocksBits(const PatchInput& input, const std::vector<PatchBlock>& blocks);

// Returns RefineBlocks' program over blocks [first, last) of `path` (a
// path over all blocks, as the decoder follows it: first 0) alone,
// entering where it stands before `first`, free where it leaves. The piece
// is the path's own when nothing is cheaper.
PathPiece RefinePiece(const PatchInput& input, const PathPiece& path, uint32_t first,
                      uint32_t last, uint32_t radius);

// Returns the OLD read position after each block when `blocks` are decoded.
std::vector<uint32_t> PathPositions(const PatchInput& input,
                                    const std::vector<PatchBlock>& blocks);

// Returns the body bytes (bit stream and literals) EncodePatch writes for
// the given blocks, or UINT64_MAX when it rejects them.
uint64_t MeasureBody(const PatchInput& input,
                     const std::vector<PatchBlock>& blocks);

// Returns the least cost any choice of blocks reaches for `input`. With
// `blocks` non-null also stores a choice that reaches it. Time grows with
// NEW size x OLD size, memory with blocks x OLD size / 4 bytes.
uint64_t ExactCost(const PatchInput& input, std::vector<PatchBlock>* blocks);

// Returns true when ExactCost with its blocks is cheap enough for the tool
// to use at this block size.
bool ExactFits(const PatchInput& input);

// Returns the number of blocks `newSize` bytes take at `blockSize`.
inline uint32_t BlockCount(uint32_t newSize, uint32_t blockSize) {
  return static_cast<uint32_t>((uint64_t{newSize} + blockSize - 1) / blockSize);
}
