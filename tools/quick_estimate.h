// Ranking block sizes cheaply: the quick beam keeps only costs, no paths,
// and reads evenly spaced stretches of NEW rather than all of it.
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
