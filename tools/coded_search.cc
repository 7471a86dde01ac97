// CodedFinalists and ChooseCodedBlocks: the search's choice against a few
// fixed block sizes, each measured as the coded writer would write it.
#include "tools/coded_search.h"

#include <algorithm>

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

// The most a finalist's table of arrivals takes where the exact program
// encodes it (two bits a state), so that small inputs take 16 MB at most.
const uint64_t kArrivalBytes = 10 << 20;

// Returns true when the exact program would encode `size` with a table of
// arrivals over kArrivalBytes.
bool OverArrivals(const PatchInput& input, uint32_t size) {
  PatchInput in = input;
  in.blockSize = static_cast<uint16_t>(size);
  return ExactFits(in) &&
         uint64_t{BlockCount(in.newSize, size)} * (in.oldSize + 1) / 4 > kArrivalBytes;
}

// Returns true when `size` is near enough `to` to be tried beside it.
bool Near(uint32_t size, uint32_t to) { return size * kReach >= to && size <= to * kReach; }

}  // namespace

// Sixteenths of a bit, near the coded prices in relinked executables: a
// Copy inside a run of Copies is nearly free (the run's length codes in a
// few bits), a Merge byte that differs costs its flag and a difference of
// a few bits; seeks pay their magnitude's direct bits. Tuned on whole
// module sizes: a Copy at 8 keeps json-20m's long runs apart (1.4 x its
// bytes), one at 3 or less ranks small sizes first and leaves 32 bytes
// out of the finalists (libcrypto 1.14 x); the others move sizes by 1-2 %.
BlockCosts CodedCosts() {
  BlockCosts c;
  c.copy = 5;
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

uint64_t CodedBodyBytes(const PatchInput& input, const BlockChoice& choice) {
  PatchInput in = input;
  in.blockSize = choice.blockSize;
  return CodedBodyBytes(in, choice.blocks);
}

std::vector<uint32_t> CodedFinalists(const PatchInput& input, const QuickRanking& ranked) {
  const uint32_t first = ranked.sizes[0];
  // Half of what the sampled bytes would cost as Literal blocks.
  const uint64_t halfLiterals = ranked.sampled * input.costs.literalByte / 2;
  std::vector<uint32_t> out;
  const bool between = first > kCodedBlockSizes[0] && first < kCodedBlockSizes[2];
  for (uint32_t size : kCodedBlockSizes) {
    if (size < input.newSize && Near(size, first) && ranked.costs[0] <= halfLiterals)
      out.push_back(size);
  }
  // A size between two tried ones, which stand for it, is not encoded.
  if (!(between && out.size() > 1) && std::find(out.begin(), out.end(), first) == out.end())
    out.insert(out.begin(), first);
  if (out.size() == 1 && ranked.sizes.size() > 1) out.push_back(ranked.sizes[1]);
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](uint32_t size) { return OverArrivals(input, size); }),
            out.end());
  for (size_t k = 0; k < ranked.sizes.size() && out.empty(); ++k)
    if (!OverArrivals(input, ranked.sizes[k])) out.push_back(ranked.sizes[k]);
  return out;
}

BlockChoice ChooseCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings, BlockChoice found) {
  PatchInput in = input;
  in.blockSize = found.blockSize;
  uint64_t best = CodedBodyBytes(in, found.blocks);
  if (MostlyLiterals(input, found)) return found;
  SearchSettings fixed = settings;
  fixed.indexSpent = nullptr;
  fixed.progress = nullptr;
  const uint16_t searched = found.blockSize;
  std::vector<uint16_t> sizes;
  for (uint16_t size : kCodedBlockSizes) {
    if (size == searched || size >= input.newSize || !Near(size, searched)) continue;
    sizes.push_back(size);
  }
  // One phase for all sizes: each search's own phases would start over.
  auto report = [&](unsigned done) {
    if (settings.progress && !sizes.empty())
      settings.progress({"weighing sizes as coded", done, static_cast<unsigned>(sizes.size()), -1});
  };
  report(0);
  for (size_t k = 0; k < sizes.size(); ++k) {
    fixed.blockSize = sizes[k];
    BlockChoice other = SearchBlocks(input, index, fixed);
    in.blockSize = other.blockSize;
    uint64_t bytes = CodedBodyBytes(in, other.blocks);
    if (bytes < best) {
      best = bytes;
      found = std::move(other);
    }
    report(static_cast<unsigned>(k + 1));
  }
  return found;
}

BlockChoice SearchCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings) {
  BlockChoice choice;
  if (settings.best) {
    SearchSettings kept = settings;  // the index is read after this search
    kept.indexSpent = nullptr;
    choice = SearchBlocks(input, index, kept);
    if (settings.blockSize == 0) choice = ChooseCodedBlocks(input, index, kept, std::move(choice));
    if (settings.progress) settings.progress({"encoding the default choice", 0, 1, -1});
  }
  // The default mode's finalists are chosen and kept by their coded bytes.
  // With --best it runs too: the wider search weighs the costs' estimates,
  // not the coder's prices, and the default's choice can code shorter.
  SearchSettings coded = settings;
  coded.best = false;
  if (settings.best) coded.progress = nullptr;
  coded.finalists = [&](const QuickRanking& quick) { return CodedFinalists(input, quick); };
  coded.measure = [&](const BlockChoice& c) { return CodedBodyBytes(input, c); };
  BlockChoice other = SearchBlocks(input, index, coded);
  if (!settings.best || CodedBodyBytes(input, other) < CodedBodyBytes(input, choice)) return other;
  return choice;
}
