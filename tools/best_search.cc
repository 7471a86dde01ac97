// SearchBestBlocks: the default mode's choice, the sizes around it probed
// in halving steps with the default encoder, then the best of those encoded
// again with the wide beam, all within a budget of work.
#include <string.h>

#include <algorithm>
#include <mutex>

#include "tools/block_search.h"
#include "tools/chunked_encoder.h"
#include "tools/parallel.h"

namespace {

// Work in units of about a microsecond on 15 threads (only the ratios
// matter): an encode costs kPerByte per NEW byte and kPerBlock per block,
// one with the wide beam kWidePerByte and kWidePerBlock; the exact program
// kExactPerPair per OLD byte times NEW byte; the default mode's quick
// ranking kQuickPerBlock per block of the kQuickRead share of NEW it reads
// at every grid size; a pass of the polish kPolishPerByte per NEW byte.
const double kPerByte = 0.025, kPerBlock = 0.17;
const double kWidePerByte = 0.035, kWidePerBlock = 1.2;
const double kExactPerPair = 0.0001, kQuickPerBlock = 0.1, kQuickRead = 0.3;
const double kPolishPerByte = 0.05;

// The polish: the refinement once more, over a wider band, in chunks of
// kPolishBlocks blocks (their tables about kPolishBlocks x radius / 2 bytes
// each, one per thread), up to kPolishPasses times while it gains.
const uint32_t kPolishRadius = 256, kPolishBlocks = 1u << 13;
const int kPolishPasses = 3;

// The search spends at most this many times the default mode's work.
const double kBudget = 8;

// The runner-up gets the wide beam too when it costs at most this share
// more than the best: that close, the wide beam may well reverse them.
const double kWideMargin = 0.005;

// What a search has done of the work it plans, told to `progress`. A new
// plan spreads what is left of the share over the work it plans, so that
// the share only grows; it reaches 1 when the search finishes.
class Meter {
 public:
  explicit Meter(const SearchSettings& settings) : settings_(settings) {}
  double done() const { return done_; }
  // Plans `rest` more units after those done.
  void Plan(double rest) {
    base_ = Share(0);
    from_ = done_;
    rest_ = rest;
  }
  // Starts `phase`, of `steps` steps.
  void Begin(const char* phase, unsigned steps) {
    phase_ = phase;
    step_ = 0;
    steps_ = steps;
    Report(phase_, 0, steps_, 0);
  }
  // Counts `work` units done, outside any phase.
  void Count(double work) { done_ += work; }
  // Counts a step of `work` units done.
  void Step(double work) {
    done_ += work;
    ++step_;
    Report(phase_, step_, std::max(step_, steps_), 0);
  }
  // Reports the phase and step, with `work` units of the step done.
  void Report(const char* phase, unsigned step, unsigned steps, double work) const {
    if (settings_.progress) settings_.progress({phase, step, steps, Share(work)});
  }
  // Reports the search finished.
  void Finish() const {
    if (settings_.progress) settings_.progress({phase_, step_, std::max(step_, steps_), 1});
  }

 private:
  // Below 1 until the search finishes, however the plan fell short.
  double Share(double work) const {
    if (rest_ <= 0) return base_;
    return std::min(0.99, base_ + (1 - base_) * (done_ + work - from_) / rest_);
  }

  const SearchSettings& settings_;
  const char* phase_ = "";
  unsigned step_ = 0, steps_ = 0;
  double done_ = 0, base_ = 0, from_ = 0, rest_ = 0;
};

class BestSearch {
 public:
  BestSearch(const PatchInput& input, const OldIndex& index, const SearchSettings& settings)
      : input_(input), index_(index), settings_(settings), meter_(settings) {
    chunking_.threads = settings.threads;
  }
  BlockChoice Run() {
    BlockChoice out = Search();
    meter_.Finish();
    return out;
  }

 private:
  BlockChoice Search();
  struct Tried {
    uint32_t size;
    uint64_t cost;
    bool exact;
  };

  PatchInput At(uint32_t size) const {
    PatchInput in = input_;
    in.blockSize = static_cast<uint16_t>(size);
    return in;
  }
  double BeamWork(uint32_t size, bool wide) const;
  // Returns the work of the default encoder at `size`: the exact program's
  // where it fits, otherwise the beam's.
  double EncodeWork(uint32_t size) const;
  // Returns the default mode's work, and in `ranking` its ranking's part.
  double DefaultWork(double* ranking) const;
  double PolishWork() const { return kPolishPerByte * input_.newSize; }
  // Returns the sizes the probes may reach from `center`: up to the grid's
  // neighbours, none past the size that holds all of NEW, and below the
  // grid only where the exact program weighs them (to the beam, blocks that
  // small cost more bits a byte than they save).
  void Bounds(uint32_t center, uint32_t* low, uint32_t* high) const;
  // Encodes at each of `sizes` with the default encoder (exactly where it
  // fits, those side by side) and keeps the cheapest choice.
  void Probe(const std::vector<uint32_t>& sizes);
  void ProbeAround(uint32_t center);
  void Widen();
  void Polish();
  // Keeps `choice` when it is cheaper than the winner (exact: its blocks
  // left for the exact program to find again).
  void Offer(const BlockChoice& choice, bool exact);
  const Tried* Find(uint32_t size) const {
    for (const Tried& t : tried_)
      if (t.size == size) return &t;
    return nullptr;
  }

  const PatchInput& input_;
  const OldIndex& index_;
  const SearchSettings& settings_;
  Meter meter_;
  ChunkSettings chunking_;
  double budget_ = 0;
  HeldChoice winner_;
  bool winnerExact_ = false;  // its blocks not kept: the exact program finds them
  std::vector<Tried> tried_;
};

double BestSearch::BeamWork(uint32_t size, bool wide) const {
  double blocks = BlockCount(input_.newSize, size);
  return wide ? kWidePerByte * input_.newSize + kWidePerBlock * blocks
              : kPerByte * input_.newSize + kPerBlock * blocks;
}

double BestSearch::EncodeWork(uint32_t size) const {
  if (!ExactFits(At(size))) return BeamWork(size, false);
  return kExactPerPair * input_.oldSize * static_cast<double>(input_.newSize);
}

double BestSearch::DefaultWork(double* ranking) const {
  const std::vector<uint32_t> grid = SizeGrid(input_.newSize);
  *ranking = 0;
  if (ExactFits(At(grid[0]))) {
    // The beam ranks every grid size, then the exact program runs on a few
    // side by side.
    for (uint32_t s : grid) *ranking += BeamWork(s, false);
    return *ranking + EncodeWork(grid[0]);
  }
  for (uint32_t s : grid) *ranking += kQuickPerBlock * kQuickRead * input_.newSize / s;
  return *ranking + EncodeWork(grid[0]) + EncodeWork(grid[1 % grid.size()]);
}

void BestSearch::Bounds(uint32_t center, uint32_t* low, uint32_t* high) const {
  *low = 1;
  *high = 1024;
  for (uint32_t s : SizeGrid(UINT32_MAX)) {
    if (s < center) *low = s + 1;
    if (s > center && *high == 1024) *high = s - 1;
  }
  *high = std::min(*high, std::max(center, input_.newSize));
  const uint32_t smallest = SizeGrid(1)[0];
  while (*low < std::min(center, smallest) && !ExactFits(At(*low))) ++*low;
}

void BestSearch::Offer(const BlockChoice& choice, bool exact) {
  if (choice.cost >= winner_.cost) return;
  winnerExact_ = exact;
  winner_ = exact ? HeldChoice{choice.blockSize, choice.cost, {}, {}} : Hold(choice);
}

void BestSearch::Probe(const std::vector<uint32_t>& sizes) {
  std::vector<uint32_t> exact;
  for (uint32_t s : sizes) {
    if (ExactFits(At(s))) {
      exact.push_back(s);
      continue;
    }
    BlockChoice c = ChunkedEncode(At(s), index_, FullBeam(false), chunking_);
    tried_.push_back({s, c.cost, false});
    Offer(c, false);
    meter_.Step(EncodeWork(s));
  }
  // The exact program on one thread a size, costs alone: its tables for
  // the blocks are the large part, and only the winner's are needed.
  std::vector<uint64_t> costs(exact.size());
  ParallelFor(exact.size(), settings_.threads,
              [&](size_t i) { costs[i] = ExactCost(At(exact[i]), nullptr); });
  const double side = static_cast<double>(std::min<size_t>(exact.size(), settings_.threads));
  for (size_t i = 0; i < exact.size(); ++i) {
    tried_.push_back({exact[i], costs[i], true});
    Offer(BlockChoice{static_cast<uint16_t>(exact[i]), {}, costs[i]}, true);
    meter_.Step(EncodeWork(exact[i]) / side);
  }
}

// The probes halve the distance to the bounds: from the cheapest size yet,
// one step down and one up; where one is cheaper the search moves there
// and keeps to that side, otherwise both bounds close in.
void BestSearch::ProbeAround(uint32_t center) {
  uint32_t low, high;
  Bounds(center, &low, &high);
  unsigned rounds = 0;
  for (uint32_t span = high - low + 1; span > 1; span = (span + 1) / 2) ++rounds;
  // The last steps: the exact program's blocks, or the wide beam and the
  // polish.
  auto last = [&](uint32_t size) {
    return ExactFits(At(size)) ? EncodeWork(size) : BeamWork(size, true) + PolishWork();
  };
  meter_.Plan(std::min(budget_ - meter_.done(), 2 * rounds * EncodeWork(center) + last(center)));
  meter_.Begin("trying the sizes near the best", 2 * rounds);
  uint64_t cost = Find(center)->cost;
  for (;;) {
    std::vector<uint32_t> sizes;
    uint32_t down = center > low ? center - (center - low + 1) / 2 : 0;
    uint32_t up = center < high ? center + (high - center + 1) / 2 : 0;
    double work = 0;
    for (uint32_t s : {down, up})
      if (s != 0 && !Find(s)) {
        sizes.push_back(s);
        work += EncodeWork(s);
      }
    if (sizes.empty() && down == 0 && up == 0) break;
    if (meter_.done() + work + last(center) > budget_) break;
    Probe(sizes);
    uint64_t downCost = down ? Find(down)->cost : UINT64_MAX;
    uint64_t upCost = up ? Find(up)->cost : UINT64_MAX;
    if (std::min(downCost, upCost) < cost) {
      bool goDown = downCost <= upCost;
      if (goDown) high = center - 1;
      else low = center + 1;
      center = goDown ? down : up;
      cost = std::min(downCost, upCost);
    } else {
      if (down) low = down + 1;
      if (up) high = up - 1;
    }
  }
}

// The wide beam on the cheapest size the beam encoded, and on the
// runner-up when it is close, as the budget allows.
void BestSearch::Widen() {
  std::vector<Tried> beamed;
  for (const Tried& t : tried_)
    if (!t.exact) beamed.push_back(t);
  std::stable_sort(beamed.begin(), beamed.end(),
                   [](const Tried& a, const Tried& b) { return a.cost < b.cost; });
  if (beamed.empty() || beamed[0].cost > winner_.cost) return;
  size_t count = 1;
  if (beamed.size() > 1 && beamed[1].cost <= beamed[0].cost * (1 + kWideMargin)) count = 2;
  meter_.Plan(BeamWork(beamed[0].size, true) +
              (count > 1 ? BeamWork(beamed[1].size, true) : 0) + PolishWork());
  meter_.Begin("encoding with the wide beam", static_cast<unsigned>(count));
  for (size_t k = 0; k < count; ++k) {
    double work = BeamWork(beamed[k].size, true);
    if (k > 0 && meter_.done() + work > budget_) break;
    Offer(ChunkedEncode(At(beamed[k].size), index_, FullBeam(true), chunking_), false);
    meter_.Step(work);
  }
}

// The winner refined within kPolishRadius of its path, chunks side by side.
// Each chunk enters where the path stands and keeps its refinement up to
// the last block where it stands on the path again: up to there the
// refinement's blocks are the cheapest way to that point, the path's one of
// the ways it weighed, so the whole never costs more. Every other pass
// moves the chunks' bounds by half a chunk, to reach what the last left
// at its chunks' ends.
void BestSearch::Polish() {
  PatchInput in = At(winner_.blockSize);
  BlockChoice choice = Unhold(std::move(winner_));
  const uint32_t count = static_cast<uint32_t>(choice.blocks.size());
  meter_.Plan(kPolishPasses * PolishWork());
  meter_.Begin("polishing", kPolishPasses);
  std::mutex report;
  for (int pass = 0; pass < kPolishPasses && count > 0; ++pass) {
    PathPiece path;
    path.kinds.resize(count);
    for (uint32_t b = 0; b < count; ++b) path.kinds[b] = choice.blocks[b].kind;
    path.after = PathPositions(in, choice.blocks);
    const uint32_t shift = pass % 2 ? kPolishBlocks / 2 : 0;
    const uint32_t chunks = (count + shift + kPolishBlocks - 1) / kPolishBlocks;
    const double work = PolishWork() / chunks;
    ParallelFor(chunks, settings_.threads, [&](size_t i) {
      const uint32_t first = i == 0 ? 0 : static_cast<uint32_t>(i * kPolishBlocks - shift);
      const uint32_t last = std::min<uint64_t>(count, (i + 1) * kPolishBlocks - shift);
      PathPiece piece = RefinePiece(in, path, first, last, kPolishRadius);
      uint32_t meet = last;
      while (meet > first && piece.after[meet - 1 - first] != path.after[meet - 1]) --meet;
      for (uint32_t b = first; b < meet; ++b) choice.blocks[b] = PieceBlock(in, piece, b);
      std::lock_guard<std::mutex> lock(report);
      meter_.Report("polishing", pass, kPolishPasses, 0);
      meter_.Count(work);
    });
    const uint64_t before = choice.cost;
    choice.cost = BlocksBits(in, choice.blocks);
    meter_.Step(0);
    if (choice.cost >= before || meter_.done() + PolishWork() > budget_) break;
  }
  winner_ = Hold(choice);
}

BlockChoice BestSearch::Search() {
  // The default mode's choice is the one to beat; the index stays for the
  // encodes after it.
  double ranking;
  const double first = DefaultWork(&ranking);
  budget_ = kBudget * first;
  // Planned as if the default chose 8-byte blocks; planned again once it
  // has chosen.
  meter_.Plan(std::min(budget_, first + 6 * EncodeWork(8) + BeamWork(8, true)));
  SearchSettings inner = settings_;
  inner.best = false;
  inner.indexSpent = nullptr;
  inner.progress = [&](const SearchProgress& p) {
    const bool finalists = strcmp(p.phase, "encoding the finalists") == 0;
    double work = (finalists ? first - ranking : ranking) * p.done / std::max(p.total, 1u);
    meter_.Report(p.phase, p.done, p.total, finalists ? ranking + work : work);
  };
  BlockChoice start = SearchBlocks(input_, index_, inner);
  meter_.Count(first);
  const uint32_t center = start.blockSize;
  tried_.push_back({center, start.cost, ExactFits(At(center))});
  winner_ = Hold(start);
  start = BlockChoice();
  if (settings_.blockSize == 0) ProbeAround(center);
  Widen();
  // Where the exact program fits, its blocks are the best at their size.
  const bool optimal = winnerExact_ || ExactFits(At(winner_.blockSize));
  if (!optimal && meter_.done() + PolishWork() <= budget_) Polish();
  if (!winnerExact_) return Unhold(std::move(winner_));
  meter_.Plan(EncodeWork(winner_.blockSize));
  meter_.Begin("encoding the best size exactly", 1);
  BlockChoice out;
  out.blockSize = winner_.blockSize;
  out.cost = ExactCost(At(out.blockSize), &out.blocks);
  meter_.Step(EncodeWork(out.blockSize));
  return out;
}

}  // namespace

BlockChoice SearchBestBlocks(const PatchInput& input, const OldIndex& index,
                             const SearchSettings& settings) {
  return BestSearch(input, index, settings).Run();
}
