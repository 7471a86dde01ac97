// SearchBlocks: the grid of block sizes, the quick and the full passes, run
// on a few threads.
#include "tools/block_search.h"

#include <algorithm>
#include <mutex>

#include "tools/chunked_encoder.h"
#include "tools/parallel.h"
#include "tools/quick_estimate.h"

namespace {

const uint32_t kGrid[] = {4,  6,  8,   12,  16,  24,  32,  48,  64,
                          96, 128, 192, 256, 384, 512, 768, 1024};

// Inputs this small get every block size encoded in full with `best`.
const uint32_t kExhaustiveLimit = 256 * 1024;

// Block sizes the exact program runs on, of those the beam ranks best.
const size_t kExactFinalists = 3;

// The share of NEW the quick pass reads to rank the block sizes.
const double kQuickShare = 0.3;

BeamSettings QuickBeam() {
  BeamSettings s;
  s.width = 4;
  s.seekCandidates = 3;
  s.lookahead = 128;
  return s;
}

// Encodes at every size of `sizes` with `beam`, or exactly where that is
// cheap (unless `beam` is the quick one or `exact` is false), spread over
// threads.
std::vector<BlockChoice> EncodeAll(const PatchInput& input, const OldIndex& index,
                                   const std::vector<uint32_t>& sizes,
                                   const BeamSettings& beam,
                                   const SearchSettings& settings, const char* phase,
                                   bool exact = true) {
  std::vector<BlockChoice> out(sizes.size());
  unsigned done = 0;
  std::mutex report;
  unsigned total = static_cast<unsigned>(sizes.size());
  if (settings.progress) settings.progress(phase, 0, total);
  ParallelFor(sizes.size(), settings.threads, [&](size_t i) {
    PatchInput in = input;
    in.blockSize = static_cast<uint16_t>(sizes[i]);
    if (exact && ExactFits(in) && beam.width >= FullBeam(false).width) {
      out[i].blockSize = in.blockSize;
      out[i].cost = ExactCost(in, &out[i].blocks);
    } else {
      out[i] = BeamEncode(in, index, beam);
    }
    std::lock_guard<std::mutex> lock(report);
    if (settings.progress) settings.progress(phase, ++done, total);
  });
  return out;
}

// Returns, per size of `sizes`, the quick beam's cost on a sample of NEW;
// every (size, stretch) pair is one task for the threads.
std::vector<uint64_t> QuickCosts(const PatchInput& input, const OldIndex& index,
                                 const std::vector<uint32_t>& sizes, unsigned threads) {
  std::vector<Stretch> stretches = SampleStretches(input.newSize, kQuickShare);
  size_t tasks = sizes.size() * stretches.size();
  std::vector<uint64_t> costs(tasks);
  // Small block sizes take longest: they come first (sizes ascend).
  ParallelFor(tasks, threads, [&](size_t t) {
    PatchInput in = input;
    in.blockSize = static_cast<uint16_t>(sizes[t / stretches.size()]);
    costs[t] = EstimateCost(in, index, QuickBeam(), stretches[t % stretches.size()]);
  });
  std::vector<uint64_t> total(sizes.size(), 0);
  for (size_t t = 0; t < tasks; ++t) total[t / stretches.size()] += costs[t];
  return total;
}

// A choice held while another is encoded: the kinds, and the positions of
// the SeekCopy blocks alone.
struct HeldChoice {
  uint16_t blockSize = 0;
  uint64_t cost = 0;
  std::vector<BlockKind> kinds;
  std::vector<uint32_t> seeks;
};

HeldChoice Hold(const BlockChoice& c) {
  HeldChoice h;
  h.blockSize = c.blockSize;
  h.cost = c.cost;
  h.kinds.reserve(c.blocks.size());
  for (const PatchBlock& b : c.blocks) {
    h.kinds.push_back(b.kind);
    if (b.kind == kSeekCopy) h.seeks.push_back(b.oldPosition);
  }
  return h;
}

BlockChoice Unhold(HeldChoice h) {
  BlockChoice c;
  c.blockSize = h.blockSize;
  c.cost = h.cost;
  c.blocks.resize(h.kinds.size());
  size_t seek = 0;
  for (size_t b = 0; b < h.kinds.size(); ++b)
    c.blocks[b] = {h.kinds[b], h.kinds[b] == kSeekCopy ? h.seeks[seek++] : 0};
  return c;
}

const BlockChoice& Cheapest(const std::vector<BlockChoice>& choices) {
  return *std::min_element(choices.begin(), choices.end(),
                           [](const BlockChoice& a, const BlockChoice& b) {
                             return a.cost < b.cost;
                           });
}

// The grid sizes worth trying: larger blocks than the file change nothing.
std::vector<uint32_t> GridFor(uint32_t newSize) {
  std::vector<uint32_t> sizes;
  for (uint32_t s : kGrid) {
    sizes.push_back(s);
    if (s >= newSize) break;
  }
  return sizes;
}

// Every size between the grid neighbours of `center`, thinned to at most
// about 24 encodes.
std::vector<uint32_t> Neighbourhood(uint32_t center, uint32_t newSize) {
  const uint32_t* end = kGrid + sizeof kGrid / sizeof kGrid[0];
  const uint32_t* at = std::find(kGrid, end, center);
  uint32_t low = at == kGrid ? 1 : *(at - 1) + 1;
  uint32_t high = at + 1 == end ? 1024 : *(at + 1) - 1;
  high = std::min(high, std::max<uint32_t>(newSize, low));
  uint32_t step = std::max<uint32_t>(1, (high - low + 1) / 24);
  std::vector<uint32_t> sizes;
  for (uint32_t s = low; s <= high; s += step)
    if (s != center) sizes.push_back(s);
  return sizes;
}

}  // namespace

BeamSettings FullBeam(bool best) {
  BeamSettings s;
  s.refineRadius = 24;
  s.seekUnlessAgreeing = 64;
  if (best) {
    s.width = 64;
    s.seekCandidates = 16;
    s.lookahead = 1024;
    s.seekAlways = true;
    s.polishRadius = 256;
  }
  return s;
}

BlockChoice SearchBlocks(const PatchInput& input, const OldIndex& index,
                         const SearchSettings& settings) {
  BeamSettings full = FullBeam(settings.best);
  // One size at a time, each spread over the threads: the default mode's
  // full encodes. All beams run first, so that the index can go before the
  // refinements, which need memory of their own.
  auto encodeInTurn = [&](const std::vector<uint32_t>& sizes) {
    ChunkSettings chunking;
    chunking.threads = settings.threads;
    std::vector<PathPiece> beamed(sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) {
      PatchInput in = input;
      in.blockSize = static_cast<uint16_t>(sizes[k]);
      if (!ExactFits(in)) beamed[k] = ChunkedBeam(in, index, full, chunking);
    }
    if (settings.indexSpent) settings.indexSpent();
    SearchSettings unreported = settings;  // this loop reports each size itself
    unreported.progress = nullptr;
    HeldChoice winner;
    for (size_t k = 0; k < sizes.size(); ++k) {
      PatchInput in = input;
      in.blockSize = static_cast<uint16_t>(sizes[k]);
      BlockChoice c = ExactFits(in)
                          ? EncodeAll(input, index, {sizes[k]}, full, unreported, "")[0]
                          : ChunkedRefine(in, std::move(beamed[k]), full, chunking);
      if (k == 0 || c.cost < winner.cost) winner = Hold(c);
      if (settings.progress)
        settings.progress("encoding the finalists", static_cast<unsigned>(k + 1),
                          static_cast<unsigned>(sizes.size()));
    }
    return Unhold(std::move(winner));
  };
  if (settings.blockSize != 0) {
    if (settings.best)
      return EncodeAll(input, index, {settings.blockSize}, full, settings, "encoding")[0];
    return encodeInTurn({settings.blockSize});
  }
  PatchInput probe = input;
  probe.blockSize = 1;
  if (settings.best && input.newSize <= kExhaustiveLimit && !ExactFits(probe)) {
    std::vector<uint32_t> all;
    for (uint32_t s = 1; s <= 1024 && (s == 1 || s - 1 < input.newSize); ++s)
      all.push_back(s);
    return Cheapest(EncodeAll(input, index, all, full, settings, "encoding every size"));
  }
  std::vector<uint32_t> grid = GridFor(input.newSize);
  if (settings.best) {
    std::vector<BlockChoice> coarse =
        EncodeAll(input, index, grid, full, settings, "encoding the grid of sizes");
    BlockChoice winner = Cheapest(coarse);
    std::vector<BlockChoice> fine =
        EncodeAll(input, index, Neighbourhood(winner.blockSize, input.newSize), full,
                  settings, "encoding the sizes near the best");
    if (!fine.empty() && Cheapest(fine).cost < winner.cost) winner = Cheapest(fine);
    // One pass at a time, to show each; the last gains nothing or the
    // passes run out.
    unsigned passes = static_cast<unsigned>(full.polishPasses > 0 ? full.polishPasses : 0);
    for (unsigned pass = 0; pass < passes && full.polishRadius > 0; ++pass) {
      if (settings.progress) settings.progress("polishing", pass, passes);
      uint64_t before = winner.cost;
      winner = PolishBlocks(input, winner, full.polishRadius, 1);
      if (winner.cost == before) break;
    }
    return winner;
  }
  probe.blockSize = static_cast<uint16_t>(grid[0]);
  if (ExactFits(probe)) {
    // The beam ranks the sizes in a fraction of the time the exact program
    // takes for one; the exact program then runs on the best few.
    std::vector<BlockChoice> beamed =
        EncodeAll(input, index, grid, full, settings, "ranking the sizes", false);
    std::sort(beamed.begin(), beamed.end(), [](const BlockChoice& a, const BlockChoice& b) {
      return a.cost < b.cost;
    });
    std::vector<uint32_t> best;
    for (size_t k = 0; k < beamed.size() && k < kExactFinalists; ++k)
      best.push_back(beamed[k].blockSize);
    return Cheapest(EncodeAll(input, index, best, full, settings, "encoding the finalists"));
  }
  std::vector<uint64_t> quick = QuickCosts(input, index, grid, settings.threads);
  std::vector<size_t> order(quick.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return quick[a] < quick[b]; });
  std::vector<uint32_t> finalists;
  for (size_t k = 0; k < order.size() && k < 2; ++k) finalists.push_back(grid[order[k]]);
  return encodeInTurn(finalists);
}
