// ChooseCodedBlocks: the search's choice against a few fixed block sizes,
// each measured as the coded writer would write it.
#include "tools/coded_search.h"

#include "common/coded_writer.h"

namespace {

// The search's costs are estimates, so sizes a little apart from its
// choice often code shorter. Only those within kReach times the
// choice are tried, and none when Literal blocks hold more than half of
// NEW: there small blocks take long to search and gain nothing.
const uint16_t kCodedBlockSizes[] = {8, 16, 32};
const uint32_t kReach = 4;

// Returns true when Literal blocks hold more than half of NEW.
bool MostlyLiterals(const PatchInput& input, const BlockChoice& choice) {
  uint64_t literals = 0;
  for (const PatchBlock& block : choice.blocks)
    if (block.kind == kLiteral) literals += choice.blockSize;
  return literals * 2 > input.newSize;
}

}  // namespace

// Sixteenths of a bit, near the coded prices in relinked executables: a
// Copy after Copies codes in well under a bit, a Merge byte that differs
// in its flag and a difference of a few bits; seeks pay their magnitude's
// direct bits. Tuned on whole module sizes; they move them by 1-2 % only.
BlockCosts CodedCosts() {
  BlockCosts c;
  c.copy = 8;
  c.merge = 24;
  c.mergeSame = 3;
  c.mergeDiffer = 130;
  c.literal = 40;
  c.literalByte = 112;
  c.seek = 64;
  c.seekPerBit = 20;
  return c;
}

uint64_t CodedBodyBytes(const PatchInput& input, const std::vector<PatchBlock>& blocks) {
  RangeEncoder coder(nullptr, 0, 0);
  ByteWriter literals(nullptr, 0);
  if (EncodeCodedPatch(input, blocks.data(), static_cast<uint32_t>(blocks.size()), 0,
                       &coder, &literals) != kEncodeOk)
    return UINT64_MAX;
  return uint64_t{coder.Finish()} + literals.length();
}

BlockChoice ChooseCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings, BlockChoice found) {
  PatchInput in = input;
  in.blockSize = found.blockSize;
  uint64_t best = CodedBodyBytes(in, found.blocks);
  if (MostlyLiterals(input, found)) return found;
  SearchSettings fixed = settings;
  fixed.indexSpent = nullptr;
  for (uint16_t size : kCodedBlockSizes) {
    if (size == found.blockSize || size >= input.newSize ||
        size * kReach < found.blockSize || size > found.blockSize * kReach)
      continue;
    fixed.blockSize = size;
    BlockChoice other = SearchBlocks(input, index, fixed);
    in.blockSize = other.blockSize;
    uint64_t bytes = CodedBodyBytes(in, other.blocks);
    if (bytes < best) {
      best = bytes;
      found = std::move(other);
    }
  }
  return found;
}
