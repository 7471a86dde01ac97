// SearchBlocks: the grid of block sizes, the quick and the full passes, run
// on a few threads; `best` goes on in tools/best_search.cc.
#include "tools/block_search.h"

#include <algorithm>
#include <mutex>

#include "tools/chunked_encoder.h"
#include "tools/parallel.h"
#include "tools/quick_estimate.h"

namespace {

const uint32_t kGrid[] = {4,  6,  8,   12,  16,  24,  32,  48,  64,
                          96, 128, 192, 256, 384, 512, 768, 1024};

// Block sizes the exact program runs on, of those the beam ranks best.
const size_t kExactFinalists = 3;

// How far behind the best on the first third of the quick pass's stretches
// a size may be and still be ranked on the rest: across the measured
// inputs the best two sizes stay within 6 % of it.
const double kQuickKeepShare = 0.1;

// The share of NEW the quick pass reads to rank the block sizes.
const double kQuickShare = 0.3;

// How far behind the quick pass's best the second size may be and still
// be encoded in full: across the measured inputs the full encodes reverse
// the quick order only where it is under 1 %.
const double kRunnerUpShare = 0.02;

// Agreement of the cheapest state with NEW past which the default mode's
// beams copy on without weighing the blocks one by one.
const uint32_t kInStepBytes = 4096;

BeamSettings QuickBeam() {
  BeamSettings s;
  s.width = 4;
  s.seekCandidates = 3;
  s.lookahead = 128;
  s.inStepBytes = kInStepBytes;
  return s;
}

// Encodes at every size of `sizes` with `beam`, or exactly where that is
// cheap (unless `exact` is false), spread over threads.
std::vector<BlockChoice> EncodeAll(const PatchInput& input, const OldIndex& index,
                                   const std::vector<uint32_t>& sizes,
                                   const BeamSettings& beam,
                                   const SearchSettings& settings, const char* phase,
                                   bool exact = true) {
  std::vector<BlockChoice> out(sizes.size());
  unsigned done = 0;
  std::mutex report;
  unsigned total = static_cast<unsigned>(sizes.size());
  if (settings.progress) settings.progress({phase, 0, total, -1});
  ParallelFor(sizes.size(), settings.threads, [&](size_t i) {
    PatchInput in = input;
    in.blockSize = static_cast<uint16_t>(sizes[i]);
    if (exact && ExactFits(in)) {
      out[i].blockSize = in.blockSize;
      out[i].cost = ExactCost(in, &out[i].blocks);
    } else {
      out[i] = BeamEncode(in, index, beam);
    }
    std::lock_guard<std::mutex> lock(report);
    if (settings.progress) settings.progress({phase, ++done, total, -1});
  });
  return out;
}

// A beam's whole path held while the other finalists are beamed: its
// kinds, and where its SeekCopy blocks end; where the others end follows
// from them, so a block takes a byte instead of five.
struct HeldPath {
  uint32_t start = 0;
  uint64_t cost = 0;
  std::vector<BlockKind> kinds;
  std::vector<uint32_t> seekEnds;
};

HeldPath HoldPath(PathPiece path) {
  HeldPath held;
  held.start = path.start;
  held.cost = path.cost;
  for (size_t b = 0; b < path.kinds.size(); ++b)
    if (path.kinds[b] == kSeekCopy) held.seekEnds.push_back(path.after[b]);
  held.kinds = std::move(path.kinds);
  return held;
}

// Returns the path HoldPath held, whole (first 0) as it was.
PathPiece UnholdPath(const PatchInput& in, HeldPath held) {
  PathPiece path;
  path.start = held.start;
  path.cost = held.cost;
  path.after.resize(held.kinds.size());
  size_t seek = 0;
  for (uint32_t b = 0, at = held.start; b < held.kinds.size(); ++b) {
    const BlockKind kind = held.kinds[b];
    at = kind == kSeekCopy ? held.seekEnds[seek++]
         : kind == kLiteral ? at : at + BlockLength(in, b);
    path.after[b] = at;
  }
  path.kinds = std::move(held.kinds);
  return path;
}

// Returns `choice` as a path over all of NEW.
PathPiece PathOf(const PatchInput& input, const BlockChoice& choice) {
  PatchInput in = input;
  in.blockSize = choice.blockSize;
  PathPiece path;
  path.after = PathPositions(in, choice.blocks);
  for (const PatchBlock& block : choice.blocks) path.kinds.push_back(block.kind);
  path.cost = choice.cost;
  return path;
}

}  // namespace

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

BeamSettings FullBeam(bool best) {
  BeamSettings s;
  s.refineRadius = 24;
  s.seekUnlessAgreeing = 64;
  s.inStepBytes = best ? 0 : kInStepBytes;
  if (best) {
    s.width = 64;
    s.seekCandidates = 16;
    s.lookahead = 1024;
    s.seekAlways = true;
  }
  return s;
}

std::vector<uint32_t> SizeGrid(uint32_t newSize) {
  std::vector<uint32_t> sizes;
  for (uint32_t s : kGrid) {
    sizes.push_back(s);
    if (s >= newSize) break;
  }
  return sizes;
}

BlockChoice SearchBlocks(const PatchInput& input, const OldIndex& index,
                         const SearchSettings& settings) {
  if (settings.best) return SearchBestBlocks(input, index, settings);
  BeamSettings full = FullBeam(false);
  BeamSettings unrefined = full;
  unrefined.refineRadius = 0;
  // One size at a time, each spread over the threads: the default mode's
  // full encodes. All beams run first, so that the index can go before the
  // refinements, which need memory of their own.
  auto encodeInTurn = [&](std::vector<uint32_t> sizes) {
    ChunkSettings chunking;
    chunking.threads = settings.threads;
    if (settings.threads > 1)
      chunking.inStep = InStepPieces(input.oldData, input.oldSize, input.newData,
                                     input.newSize, input.seekLimit);
    std::vector<HeldPath> beamed(sizes.size());
    if (settings.progress)
      settings.progress({"encoding the finalists", 0, static_cast<unsigned>(sizes.size()), -1});
    for (size_t k = 0; k < sizes.size(); ++k) {
      PatchInput in = input;
      in.blockSize = static_cast<uint16_t>(sizes[k]);
      if (!ExactFits(in)) beamed[k] = HoldPath(ChunkedBeam(in, index, full, chunking));
    }
    if (settings.indexSpent) settings.indexSpent();
    if (settings.narrow && sizes.size() > 1) {
      // The paths are whole while they are weighed, the index gone; those
      // left out are freed before any is refined.
      std::vector<PathPiece> paths(sizes.size());
      for (size_t k = 0; k < sizes.size(); ++k) {
        PatchInput in = input;
        in.blockSize = static_cast<uint16_t>(sizes[k]);
        if (!beamed[k].kinds.empty()) paths[k] = UnholdPath(in, std::move(beamed[k]));
      }
      size_t kept = 0;
      for (size_t k : settings.narrow(sizes, paths)) {
        sizes[kept] = sizes[k];
        beamed[kept++] = HoldPath(std::move(paths[k]));
      }
      sizes.resize(kept);
      beamed.resize(kept);
    }
    SearchSettings unreported = settings;  // this loop reports each size itself
    unreported.progress = nullptr;
    auto refine = [&](size_t k) {
      PatchInput in = input;
      in.blockSize = static_cast<uint16_t>(sizes[k]);
      return ExactFits(in) ? EncodeAll(input, index, {sizes[k]}, full, unreported, "")[0]
                           : ChunkedRefine(in, UnholdPath(in, std::move(beamed[k])),
                                           settings.refine ? full : unrefined, chunking);
    };
    auto report = [&](size_t done) {
      if (settings.progress)
        settings.progress({"encoding the finalists", static_cast<unsigned>(done),
                           static_cast<unsigned>(sizes.size()), -1});
    };
    // Sizes of so few blocks that each is refined on one thread are
    // refined side by side; others one after the other, each on all.
    bool fewBlocks = true;
    for (uint32_t size : sizes)
      fewBlocks = fewBlocks && BlockCount(input.newSize, size) < 2 * chunking.minChunkBlocks;
    // A lone finalist needs no measure.
    const bool measured = settings.measure && sizes.size() > 1;
    auto weigh = [&](const BlockChoice& c) { return measured ? settings.measure(c) : c.cost; };
    HeldChoice winner;
    uint64_t least = 0;
    if (fewBlocks) {
      std::vector<HeldChoice> held(sizes.size());
      std::vector<uint64_t> weights(sizes.size());
      std::mutex reportLock;
      size_t done = 0;
      ParallelFor(sizes.size(), settings.threads, [&](size_t k) {
        BlockChoice c = refine(k);
        weights[k] = weigh(c);
        held[k] = Hold(c);
        std::lock_guard<std::mutex> lock(reportLock);
        report(++done);
      });
      for (size_t k = 0; k < sizes.size(); ++k)
        if (k == 0 || weights[k] < least) {
          winner = std::move(held[k]);
          least = weights[k];
        }
    }
    // Where the finalists are measured, one is weighed while the next is
    // refined; their blocks are held whole meanwhile.
    const bool overlap = !fewBlocks && measured;
    BlockChoice previous;
    for (size_t k = 0; k <= sizes.size() && overlap; ++k) {
      BlockChoice current;
      uint64_t weight = 0;
      ParallelFor(2, settings.threads, [&](size_t task) {
        if (task == 0 && k > 0) weight = weigh(previous);
        if (task == 1 && k < sizes.size()) current = refine(k);
      });
      if (k > 0 && (k == 1 || weight < least)) {
        winner = Hold(previous);
        least = weight;
      }
      if (k > 0) report(k);
      previous = std::move(current);
    }
    for (size_t k = 0; k < sizes.size() && !fewBlocks && !overlap; ++k) {
      BlockChoice c = refine(k);
      const uint64_t weight = weigh(c);
      const bool wins = k == 0 || weight < least;
      report(k + 1);
      // The last one refined needs no holding when it wins.
      if (wins && k + 1 == sizes.size()) return c;
      if (wins) {
        winner = Hold(c);
        least = weight;
      }
    }
    return Unhold(std::move(winner));
  };
  if (settings.blockSize != 0) return encodeInTurn({settings.blockSize});
  std::vector<uint32_t> grid = SizeGrid(input.newSize);
  PatchInput probe = input;
  probe.blockSize = static_cast<uint16_t>(grid[0]);
  if (ExactFits(probe)) {
    // The beam ranks the sizes in a fraction of the time the exact program
    // takes for one; the exact program then runs on the best few.
    std::vector<BlockChoice> beamed =
        EncodeAll(input, index, grid, full, settings, "ranking the sizes", false);
    std::sort(beamed.begin(), beamed.end(), [](const BlockChoice& a, const BlockChoice& b) {
      return a.cost < b.cost;
    });
    if (settings.finalists) {
      // The finalists asked for, each exactly and one at a time (a table
      // of arrivals each), the least by their measure kept.
      QuickRanking ranked;
      for (const BlockChoice& c : beamed) {
        ranked.sizes.push_back(c.blockSize);
        ranked.costs.push_back(c.cost);
      }
      ranked.sampled = input.newSize;
      std::vector<uint32_t> sizes = settings.finalists(ranked);
      if (settings.narrow && sizes.size() > 1) {
        // The ranking's beam paths stand for the exact program's.
        std::vector<PathPiece> paths(sizes.size());
        for (size_t k = 0; k < sizes.size(); ++k)
          for (const BlockChoice& c : beamed)
            if (c.blockSize == sizes[k]) paths[k] = PathOf(input, c);
        std::vector<uint32_t> kept;
        for (size_t k : settings.narrow(sizes, paths)) kept.push_back(sizes[k]);
        sizes = kept;
      }
      SearchSettings unreported = settings;
      unreported.progress = nullptr;
      BlockChoice winner;
      uint64_t least = 0;
      for (size_t k = 0; k < sizes.size(); ++k) {
        if (settings.progress)
          settings.progress({"encoding the finalists", static_cast<unsigned>(k),
                             static_cast<unsigned>(sizes.size()), -1});
        BlockChoice c = EncodeAll(input, index, {sizes[k]}, full, unreported, "")[0];
        const uint64_t weight =
            settings.measure && sizes.size() > 1 ? settings.measure(c) : c.cost;
        if (k == 0 || weight < least) {
          winner = std::move(c);
          least = weight;
        }
      }
      return winner;
    }
    std::vector<uint32_t> best;
    for (size_t k = 0; k < beamed.size() && k < kExactFinalists; ++k)
      best.push_back(beamed[k].blockSize);
    // The exact blocks of the size the beam ranks first, beside the costs
    // alone of the others (a few vectors each); the blocks of another
    // size only when it is cheaper. A table of arrivals is the most memory
    // the tool takes for small inputs: one at a time.
    std::vector<uint64_t> costs(best.size());
    BlockChoice first;
    if (settings.progress) settings.progress({"encoding the finalists", 0, 1, -1});
    ParallelFor(best.size(), settings.threads, [&](size_t i) {
      PatchInput in = input;
      in.blockSize = static_cast<uint16_t>(best[i]);
      costs[i] = ExactCost(in, i == 0 ? &first.blocks : nullptr);
    });
    first.blockSize = static_cast<uint16_t>(best[0]);
    first.cost = costs[0];
    const size_t winner = static_cast<size_t>(std::min_element(costs.begin(), costs.end()) - costs.begin());
    if (winner == 0) return first;
    return EncodeAll(input, index, {best[winner]}, full, settings, "encoding the finalist")[0];
  }
  if (settings.progress) settings.progress({"ranking the sizes", 0, 1, -1});
  std::vector<uint64_t> quick =
      QuickCosts(input, index, grid, QuickBeam(), kQuickShare, kQuickKeepShare, settings.threads);
  std::vector<size_t> order(quick.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return quick[a] < quick[b]; });
  QuickRanking ranked;
  for (size_t k : order) {
    ranked.sizes.push_back(grid[k]);
    ranked.costs.push_back(quick[k]);
  }
  for (const Stretch& s : SampleStretches(input.newSize, kQuickShare))
    ranked.sampled += s.end - s.begin;
  if (settings.finalists) return encodeInTurn(settings.finalists(ranked));
  // The runner-up is encoded too unless the quick pass puts it well behind.
  const bool close = ranked.sizes.size() > 1 &&
                     ranked.costs[1] - ranked.costs[0] <= ranked.costs[0] * kRunnerUpShare;
  ranked.sizes.resize(close ? 2 : 1);
  return encodeInTurn(ranked.sizes);
}
