// Choosing the blocks of a coded (1.61) module: the search weighs blocks by
// estimates of their coded costs, so a few more sizes are encoded and the
// blocks whose coded body is shortest are kept.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/block_search.h"
#include "tools/module_file.h"
#include "tools/quick_estimate.h"

// Returns the costs a coded module's blocks take on average (see
// BlockCosts): a repeated kind well under a bit, a seek a few bits plus its
// distance's bit count, a matching Merge byte a fraction of a bit.
BlockCosts CodedCosts();

// Returns the bytes CodedBodyBytes (tools/module_file.h) gives `choice` at
// its block size, and the flag shift they take in `flagShift`.
uint64_t CodedBodyBytes(const PatchInput& input, const BlockChoice& choice,
                        uint8_t* flagShift = nullptr);

// Returns the coded bytes (flag shift 2) of the blocks of `path` (a path
// over all of NEW) within `piece`, its bounds taken down to whole blocks,
// coded alone from where the path stands before it; UINT64_MAX when they
// do not encode.
uint64_t PiecewiseCodedBytes(const PatchInput& input, const PathPiece& path, Stretch piece);

// Returns, of the finalists `sizes` and their beam paths `beamed` (see
// SearchSettings::narrow), those whose paths code near the shortest, each
// path coded in `pieces` pieces of NEW (PiecewiseCodedBytes) on `threads`;
// those not beamed or whose paths do not encode stay.
std::vector<size_t> NarrowCodedFinalists(const PatchInput& input,
                                         const std::vector<uint32_t>& sizes,
                                         const std::vector<PathPiece>& beamed,
                                         uint32_t pieces, unsigned threads);

// Returns the sizes to encode in full for a coded module, given the quick
// pass's `ranked` sizes: those of kCodedBlockSizes near its first and the
// first itself, unless it lies between two of them; its first two where
// none is near or Literal blocks would hold most of NEW.
std::vector<uint32_t> CodedFinalists(const PatchInput& input, const QuickRanking& ranked);

// Returns whichever of `found` (the search's choice) and the searches at
// those of the block sizes kCodedBlockSizes near its own codes shortest. `index` must cover
// input.oldData and still be whole.
BlockChoice ChooseCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings, BlockChoice found);

// Returns the blocks of a coded module for `settings` (SearchBlocks' own):
// the default mode's finalists as their beams found them (not refined),
// kept by their coded bytes, and with `best` whichever of its choice and
// the wider search's codes shorter. Sets
// `flagShift` to the writer's flag shift for them where it was measured,
// else to 0.
BlockChoice SearchCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings, uint8_t* flagShift);
