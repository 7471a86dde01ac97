// BeamStepper: the steps of one block in a buffer that is sized once.
#include "tools/beam_step.h"

#include <algorithm>

#include "tools/mismatch_count.h"

namespace {

// Fills `ranked` with the first of each run of equal positions among the
// sorted steps, the k-th of which is made[madeOf(k)] at positionOf(k), with
// the misses ahead that any step of the run knows. Returns their number.
template <typename PositionOf, typename MadeOf, typename Ranked>
size_t FirstOfEach(size_t n, const PositionOf& positionOf, const MadeOf& madeOf,
                   const BeamStep* made, const uint32_t* misses, uint32_t unknown,
                   Ranked* ranked) {
  size_t unique = 0;
  for (size_t k = 0; k < n;) {
    const uint32_t position = positionOf(k), first = madeOf(k);
    uint32_t known = unknown;
    for (; k < n && positionOf(k) == position; ++k)
      if (known == unknown) known = misses[madeOf(k)];
    ranked[unique++] = {made[first].cost, position, first, known};
  }
  return unique;
}

}  // namespace

BeamStepper::BeamStepper(const PatchInput& input, const OldIndex& index,
                         const BeamSettings& settings)
    : in_(input), index_(index), settings_(settings),
      window_(std::max<uint32_t>(settings.window, 2u * input.blockSize)) {}

size_t BeamStepper::Cheapest(const BeamState* states, size_t count) {
  size_t best = 0;
  for (size_t i = 1; i < count; ++i)
    if (states[i].cost < states[best].cost) best = i;
  return best;
}

uint32_t BeamStepper::InStepBlocks(uint32_t position, uint32_t b) {
  const uint32_t start = b * in_.blockSize;
  if (settings_.inStepBytes == 0 || start < noCheckBefore_ || position > in_.oldSize) return 0;
  // Room for a few blocks and a window of the beam before the agreement ends.
  const uint32_t margin = 2048 + 4 * in_.blockSize;
  const uint32_t most = std::min(in_.newSize - start, in_.oldSize - position);
  const uint32_t agree = AgreeingBytes(in_.oldData + position, in_.newData + start, most);
  if (agree < settings_.inStepBytes + margin) {
    noCheckBefore_ = start + agree + 1;
    return 0;
  }
  return (agree - margin) / in_.blockSize;
}

size_t BeamStepper::KeepCopying(BeamState* states, size_t count, uint32_t b,
                                uint32_t run) const {
  const uint32_t start = b * in_.blockSize, bytes = run * in_.blockSize;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = states[i].position;
    if (p <= in_.oldSize && in_.oldSize - p >= bytes &&
        AgreeingBytes(in_.oldData + p, in_.newData + start, bytes) == bytes)
      states[kept++] = states[i];
  }
  return kept;
}

// The window's misses price what the NEW bytes from `start` cost when read
// on from OLD at `position`: a differing Merge byte per miss, at most a
// Literal byte per byte.
uint32_t BeamStepper::AheadMisses(uint32_t position, uint32_t start) const {
  const uint32_t w = std::min(window_, in_.newSize - start);
  const uint32_t n = std::min(w, in_.oldSize - position);
  return CountMismatches(in_.oldData + position, in_.newData + start, n) + (w - n);
}

const std::vector<MatchCandidate>& BeamStepper::Lookup(uint32_t b) {
  streak_ = lastLookup_ != UINT32_MAX && lastLookup_ + 1 == b ? streak_ + 1 : 0;
  lastLookup_ = b;
  if (b - foundFirst_ < foundCount_) return found_[b - foundFirst_];
  const uint32_t blocks = BlockCount(in_.newSize, in_.blockSize);
  const uint32_t count = std::min({kLookupBatch, streak_ + 1, blocks - b});
  OldIndex::Query queries[kLookupBatch];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t start = (b + i) * in_.blockSize, length = BlockLength(in_, b + i);
    const uint32_t ahead = std::min(settings_.lookahead, in_.newSize - start);
    queries[i] = {in_.newData + start, std::max(ahead, length), length,
                  settings_.seekCandidates, &found_[i]};
  }
  index_.FindMany(queries, count);
  foundFirst_ = b;
  foundCount_ = count;
  return found_[0];
}

size_t BeamStepper::Step(const BeamState* states, size_t count, uint32_t b) {
  const uint32_t start = b * in_.blockSize;
  const uint32_t length = BlockLength(in_, b);
  const uint8_t* target = in_.newData + start;
  const size_t most = 2 * count + static_cast<size_t>(settings_.seekCandidates);
  if (made_.size() < most) {
    made_.resize(most);
    madeMisses_.resize(most);
    keys_.resize(most);
    packed_.resize(most);
    order_.resize(most);
    ranked_.resize(most);
  }
  BeamStep* steps = made_.data();
  uint32_t* misses = madeMisses_.data();
  size_t n = 0;
  const size_t best = Cheapest(states, count);
  bool bestCopies = false;
  // The states that are the last Step's steps, in their order, move their
  // windows ahead on by the block along the same OLD offset, where both
  // windows lie in NEW and OLD: the block's misses leave, those of the
  // block's length past the window's end come in.
  const size_t known = keptBlock_ != kUnknown && keptBlock_ + 1 == b &&
                               in_.newSize - start - length >= window_
                           ? std::min(count, kept_.size()) : 0;
  for (size_t i = 0; i < count; ++i) {
    const BeamState& s = states[i];
    misses[n] = kUnknown;
    steps[n++] = {s.cost + LiteralBits(in_.costs, length), s.position,
                  static_cast<uint32_t>(i), kLiteral};
    if (in_.oldSize - s.position < length) continue;
    uint32_t miss = CountMismatches(in_.oldData + s.position, target, length);
    uint64_t cost =
        s.cost + (miss == 0 ? CopyBits(in_.costs) : MergeBits(in_.costs, length, miss));
    misses[n] = kUnknown;
    if (i < known && kept_[i].position == s.position && keptMisses_[i] != kUnknown &&
        in_.oldSize - s.position - length >= window_)
      misses[n] = keptMisses_[i] - miss + CountMismatches(in_.oldData + s.position + window_,
                                                           target + window_, length);
    steps[n++] = {cost, s.position + length, static_cast<uint32_t>(i), miss ? kMerge : kCopy};
    if (i == best && miss == 0) {
      // A Copy that soon stops agreeing may be worth a seek now.
      uint32_t from = s.position + length, at = start + length;
      uint32_t k = length < settings_.seekUnlessMinBlock ? 0 : std::min({
          settings_.seekUnlessAgreeing, in_.newSize - at, in_.oldSize - from});
      bestCopies = CountMismatches(in_.oldData + from, in_.newData + at, k) == 0;
    }
  }
  if ((settings_.seekAlways && length >= 4) || !bestCopies) {
    for (const MatchCandidate& m : Lookup(b)) {
      const uint64_t seek = SeekCopyBits(in_.costs, states[best].position, m.position);
      misses[n] = kUnknown;
      steps[n++] = {states[best].cost + seek, m.position + length, static_cast<uint32_t>(best),
                    kSeekCopy};
    }
  }
  return Select(CheapestPerPosition(n, states[best].cost), b);
}

size_t BeamStepper::CheapestPerPosition(size_t n, uint64_t least) {
  const BeamStep* steps = made_.data();
  const uint32_t* misses = madeMisses_.data();
  uint64_t spread = 0;
  for (size_t k = 0; k < n; ++k) spread = std::max(spread, steps[k].cost - least);
  if (n <= kPackedSteps && spread < kPackedSpread) {
    // Position, cost and index in one word, compared without the index.
    uint64_t* keys = packed_.data();
    for (size_t k = 0; k < n; ++k)
      keys[k] = uint64_t{steps[k].position} << 32 | (steps[k].cost - least) << 8 | k;
    std::sort(keys, keys + n, [](uint64_t x, uint64_t y) { return x >> 8 < y >> 8; });
    return FirstOfEach(
        n, [keys](size_t k) { return static_cast<uint32_t>(keys[k] >> 32); },
        [keys](size_t k) { return static_cast<uint32_t>(keys[k] & 0xFF); }, steps, misses,
        kUnknown, ranked_.data());
  }
  SortKey* keys = keys_.data();
  for (size_t k = 0; k < n; ++k)
    keys[k] = {steps[k].cost, steps[k].position, static_cast<uint32_t>(k)};
  std::sort(keys, keys + n, [](const SortKey& x, const SortKey& y) {
    return x.position != y.position ? x.position < y.position : x.cost < y.cost;
  });
  return FirstOfEach(
      n, [keys](size_t k) { return keys[k].position; }, [keys](size_t k) { return keys[k].made; },
      steps, misses, kUnknown, ranked_.data());
}

size_t BeamStepper::Select(size_t unique, uint32_t b) {
  const uint32_t after = b * in_.blockSize + BlockLength(in_, b);
  const size_t width = static_cast<size_t>(settings_.width);
  Ranked* ranked = ranked_.data();
  if (unique > width) {
    // The `width` whose cost and estimate ahead are least: a path that is
    // dearer so far but reads on well keeps its place against cheap ones
    // that lead nowhere.
    if (after < in_.newSize) {
      const uint64_t literals = uint64_t{in_.costs.literalByte} *
                                std::min(window_, in_.newSize - after);
      for (size_t k = 0; k < unique; ++k) {
        Ranked& r = ranked[k];
        if (r.misses == kUnknown) r.misses = AheadMisses(r.position, after);
        r.priority += std::min(uint64_t{in_.costs.mergeDiffer} * r.misses, literals);
      }
    }
    uint64_t least = UINT64_MAX, most = 0;
    for (size_t k = 0; k < unique; ++k) {
      least = std::min(least, ranked[k].priority);
      most = std::max(most, ranked[k].priority);
    }
    uint32_t* order = order_.data();
    if (unique <= kPackedSteps && most - least < kPackedRank) {
      // Priority and index in one word: the index orders as the position.
      uint64_t* keys = packed_.data();
      for (size_t k = 0; k < unique; ++k) keys[k] = (ranked[k].priority - least) << 8 | k;
      std::nth_element(keys, keys + width, keys + unique);
      for (size_t k = 0; k < width; ++k) order[k] = static_cast<uint32_t>(keys[k] & 0xFF);
    } else {
      std::nth_element(ranked, ranked + width, ranked + unique,
                       [](const Ranked& x, const Ranked& y) {
                         return x.priority != y.priority ? x.priority < y.priority
                                                         : x.position < y.position;
                       });
      for (size_t k = 0; k < width; ++k) order[k] = static_cast<uint32_t>(k);
    }
    return Keep(order, width, b);
  }
  for (size_t k = 0; k < unique; ++k) order_[k] = static_cast<uint32_t>(k);
  return Keep(order_.data(), unique, b);
}

size_t BeamStepper::Keep(const uint32_t* order, size_t count, uint32_t b) {
  const Ranked* ranked = ranked_.data();
  kept_.resize(count);
  keptMisses_.resize(count);
  for (size_t k = 0; k < count; ++k) {
    kept_[k] = made_[ranked[order[k]].made];
    keptMisses_[k] = ranked[order[k]].misses;
  }
  keptBlock_ = b;
  return count;
}
