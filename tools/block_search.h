// Choosing the block size: a quick pass over a grid of sizes picks the
// promising ones for a full encode (default); `best` then searches the
// sizes around the winner and encodes the best of them with a wider beam.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "tools/block_encoder.h"

// Where a search stands: its phase, how many of the phase's steps are done
// of how many (0 done as a phase begins), and the share of the whole
// search's work done, estimated (0 to 1; below 0 where it is not known).
struct SearchProgress {
  const char* phase;
  unsigned done, total;
  double share;
};

// The block sizes the quick pass ranks, cheapest first, its cost (bits,
// see BlockCosts) at each, and the bytes of NEW it read.
struct QuickRanking {
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> costs;
  uint64_t sampled = 0;
};

struct SearchSettings {
  uint32_t blockSize = 0;  // 1 to 1024; 0 chooses
  bool best = false;
  unsigned threads = 1;
  std::function<void(const SearchProgress&)> progress;  // told as the search goes
  // Told, in the default mode, once the index will be read no more: it may
  // be released (exact encodes read none).
  std::function<void()> indexSpent;
  // Given, in the default mode, the quick pass's ranking; returns the few
  // sizes to encode in full (one at least). Unset: the first two.
  std::function<std::vector<uint32_t>(const QuickRanking&)> finalists;
  // Given, in the default mode, the finalists and their beam paths once all
  // are beamed (a path is empty where the exact program encodes its size;
  // for small inputs, which it encodes at every size, the paths are those
  // that ranked the sizes); returns the finalists to encode in full and
  // weigh, by their places in `sizes`, ascending, one at least. Unset: all.
  std::function<std::vector<size_t>(const std::vector<uint32_t>& sizes,
                                    const std::vector<PathPiece>& beamed)>
      narrow;
  // Returns what an encoded finalist weighs when the cheapest is kept.
  // Unset: its cost.
  std::function<uint64_t(const BlockChoice&)> measure;
  // Where false, the default mode's finalists are encoded as their beams
  // found them, without RefineBlocks' pass (the exact program's stay).
  bool refine = true;
};

// Returns the cheapest blocks found for `input` (its blockSize ignored).
BlockChoice SearchBlocks(const PatchInput& input, const OldIndex& index,
                         const SearchSettings& settings);

// Returns the beam settings the default mode encodes with in full, and the
// wider ones of `best`.
BeamSettings FullBeam(bool best);

// Returns the block sizes the search ranks for a NEW of `newSize` bytes,
// ascending: the grid up to the first size that holds all of NEW.
std::vector<uint32_t> SizeGrid(uint32_t newSize);

// A choice held while another is encoded: the kinds, and the positions of
// the SeekCopy blocks alone.
struct HeldChoice {
  uint16_t blockSize = 0;
  uint64_t cost = 0;
  std::vector<BlockKind> kinds;
  std::vector<uint32_t> seeks;
};

// Hold returns `choice` in a byte a block and the seeks' positions; Unhold
// returns the choice as it was.
HeldChoice Hold(const BlockChoice& choice);
BlockChoice Unhold(HeldChoice held);

// Returns SearchBlocks' choice for `settings.best`: the default mode's
// choice or a cheaper one (tools/best_search.cc).
BlockChoice SearchBestBlocks(const PatchInput& input, const OldIndex& index,
                             const SearchSettings& settings);
