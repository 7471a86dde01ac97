// One block size encoded on several threads: NEW cut into chunks on block
// boundaries, each beamed from a little before its start, the paths spliced
// where they meet, then refined chunk by chunk.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/block_encoder.h"

struct ChunkSettings {
  unsigned threads = 1;
  // Blocks each chunk's beam runs before its boundary to meet the path of
  // the chunk before; at most half of minChunkBlocks.
  uint32_t overlapBlocks = 2048;
  uint32_t minChunkBlocks = 8192;  // fewer blocks per thread: fewer chunks
  // At most this many blocks per chunk in the refinement (at least
  // 2 overlapBlocks), so that its tables stay small beside the input.
  uint32_t maxRefineBlocks = 1u << 18;
  // Per piece of NEW (see InStepPieces), 1 where it is in step with OLD:
  // a beam that copies on where in step (BeamSettings::inStepBytes) and the
  // refinement pass such pieces cheaply. Where most of the work would fall
  // to a few of the equal chunks, the chunks are cut so that each holds a
  // like share of the pieces out of step. Empty: equal chunks always.
  std::vector<uint8_t> inStep;
};

struct ChunkReport {
  unsigned chunks = 0;
  unsigned fallbacks = 0;  // chunks beamed again because no path met
};

// Returns the spliced beam path over all blocks alone, with its cost:
// ChunkedEncode's first half, the only one that reads `index`.
PathPiece ChunkedBeam(const PatchInput& input, const OldIndex& index,
                      const BeamSettings& settings, const ChunkSettings& chunking,
                      ChunkReport* report = nullptr);

// Returns `beamed` (ChunkedBeam's, same settings) refined chunk by chunk;
// adds to report->fallbacks where the refined chunks never meet.
BlockChoice ChunkedRefine(const PatchInput& input, PathPiece beamed,
                          const BeamSettings& settings, const ChunkSettings& chunking,
                          ChunkReport* report = nullptr);

// Returns what BeamEncode with `settings` returns, within a small margin,
// sooner: the beam and the refinement run on up to settings.threads chunks.
BlockChoice ChunkedEncode(const PatchInput& input, const OldIndex& index,
                          const BeamSettings& settings, const ChunkSettings& chunking,
                          ChunkReport* report = nullptr);
