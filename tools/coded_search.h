// Choosing the blocks of a coded (1.61) module: the search weighs blocks by
// estimates of their coded costs, so a few more sizes are encoded and the
// blocks whose coded body is shortest are kept.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/block_search.h"

// Returns the costs a coded module's blocks take on average (see
// BlockCosts): a repeated kind well under a bit, a seek a few bits plus its
// distance's bit count, a matching Merge byte a fraction of a bit.
BlockCosts CodedCosts();

// Returns the bytes of the coded stream and the plain literals that
// `blocks` take (flag shift 2), or UINT64_MAX when they do not encode.
uint64_t CodedBodyBytes(const PatchInput& input, const std::vector<PatchBlock>& blocks);

// Returns the bytes CodedBodyBytes gives `choice` at its block size.
uint64_t CodedBodyBytes(const PatchInput& input, const BlockChoice& choice);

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
// the default mode's finalists kept by their coded bytes, and with `best`
// whichever of its choice and the wider search's codes shorter.
BlockChoice SearchCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings);
