// Choosing the block size: a quick pass over a grid of sizes picks the
// promising ones for a full encode (default), or every size is encoded in
// full around the best of the grid (`best`).
#pragma once

#include <stdint.h>

#include <functional>

#include "tools/block_encoder.h"

struct SearchSettings {
  uint32_t blockSize = 0;  // 1 to 1024; 0 chooses
  bool best = false;
  unsigned threads = 1;
  // Told as the search goes: the phase it is in, and how many of the
  // phase's steps are done of how many (0 done as a phase begins).
  std::function<void(const char* phase, unsigned done, unsigned total)> progress;
  // Told, in the default mode, once the index will be read no more: it may
  // be released (exact encodes read none).
  std::function<void()> indexSpent;
};

// Returns the cheapest blocks found for `input` (its blockSize ignored).
BlockChoice SearchBlocks(const PatchInput& input, const OldIndex& index,
                         const SearchSettings& settings);

// Returns the beam settings the default mode encodes with in full, and the
// wider ones of `best`.
BeamSettings FullBeam(bool best);
