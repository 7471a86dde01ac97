// Cheap passes over NEW before the full search: the quick beam, which
// keeps only costs and reads evenly spaced stretches, ranks block sizes;
// a byte comparison tells how much of NEW is in step with OLD.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/block_encoder.h"

// A stretch of NEW [begin, end) whose bounds are whole blocks at every
// block size the search tries.
struct Stretch {
  uint32_t begin, end;
};

// Returns the stretches that sample about `share` of `newSize` bytes,
// evenly spaced; all of NEW as one stretch when it is small.
std::vector<Stretch> SampleStretches(uint32_t newSize, double share);

// Returns the cost (bits) a cost-only beam with `settings` reaches on
// `stretch` of input's NEW at input's block size, starting at OLD position 0.
uint64_t EstimateCost(const PatchInput& input, const OldIndex& index,
                      const BeamSettings& settings, Stretch stretch);

// Returns, per size of `sizes`, the cost (bits) `beam` reaches on the
// stretches SampleStretches(input.newSize, share) gives, on `threads`.
// Every third stretch ranks all sizes first; only those within `keepShare`
// of the best of them go on to the rest. The costs of sizes left out are
// 2^62 more than those of their first stretches.
std::vector<uint64_t> QuickCosts(const PatchInput& input, const OldIndex& index,
                                 const std::vector<uint32_t>& sizes, const BeamSettings& beam,
                                 double share, double keepShare, unsigned threads);

// NEW's pieces of kInStepPiece bytes, each compared at once with OLD.
const uint32_t kInStepPiece = 4096;

// Returns, per whole piece of NEW, 1 where it agrees with OLD at the offset
// the pass follows, else 0: the offset starts at 0 and moves, after a piece
// that disagrees, to where that piece's last bytes occur within 4 KiB of
// it (a short insertion or deletion), but not forward to an OLD position
// past `seekLimit` (a seek there cannot be written).
std::vector<uint8_t> InStepPieces(const uint8_t* oldData, uint32_t oldSize,
                                  const uint8_t* newData, uint32_t newSize,
                                  uint32_t seekLimit);

// Returns the share (0 to 1) of NEW in pieces that InStepPieces finds in
// step when seeks reach all of OLD.
double InStepShare(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                   uint32_t newSize);
