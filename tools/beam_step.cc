// BeamStepper: the steps of one block in a buffer that is sized once.
#include "tools/beam_step.h"

#include <algorithm>

#include "tools/mismatch_count.h"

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

// An estimate of what the window of NEW bytes from `start` costs when read
// on from OLD at `position`: a differing Merge byte per differing byte, at
// most a Literal byte per byte.
uint64_t BeamStepper::AheadBits(uint32_t position, uint32_t start) const {
  uint32_t w = std::min(window_, in_.newSize - start);
  uint32_t n = std::min(w, in_.oldSize - position);
  uint32_t miss =
      CountMismatches(in_.oldData + position, in_.newData + start, n) + (w - n);
  return std::min<uint64_t>(uint64_t{in_.costs.mergeDiffer} * miss,
                           uint64_t{in_.costs.literalByte} * w);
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
  if (steps_.size() < most) steps_.resize(most);
  BeamStep* steps = steps_.data();
  size_t n = 0;
  const size_t best = Cheapest(states, count);
  bool bestCopies = false;
  for (size_t i = 0; i < count; ++i) {
    const BeamState& s = states[i];
    steps[n++] = {s.cost + LiteralBits(in_.costs, length), 0, s.position,
                  static_cast<uint32_t>(i), kLiteral};
    if (in_.oldSize - s.position < length) continue;
    uint32_t miss = CountMismatches(in_.oldData + s.position, target, length);
    uint64_t cost =
        s.cost + (miss == 0 ? CopyBits(in_.costs) : MergeBits(in_.costs, length, miss));
    steps[n++] = {cost, 0, s.position + length, static_cast<uint32_t>(i),
                  miss ? kMerge : kCopy};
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
      steps[n++] = {states[best].cost + seek, 0, m.position + length,
                    static_cast<uint32_t>(best), kSeekCopy};
    }
  }
  // The cheapest step per OLD position.
  std::sort(steps, steps + n, [](const BeamStep& x, const BeamStep& y) {
    return x.position != y.position ? x.position < y.position : x.cost < y.cost;
  });
  n = static_cast<size_t>(std::unique(steps, steps + n, [](const BeamStep& x, const BeamStep& y) {
                            return x.position == y.position;
                          }) - steps);
  const bool last = start + length >= in_.newSize;
  for (size_t i = 0; i < n; ++i)
    steps[i].priority = steps[i].cost + (last ? 0 : AheadBits(steps[i].position, start + length));
  // The `width` whose cost and estimate ahead are least: a path that is
  // dearer so far but reads on well keeps its place against cheap ones
  // that lead nowhere.
  const size_t width = static_cast<size_t>(settings_.width);
  if (n > width) {
    std::nth_element(steps, steps + width, steps + n, [](const BeamStep& x, const BeamStep& y) {
      return x.priority != y.priority ? x.priority < y.priority : x.position < y.position;
    });
    n = width;
  }
  return n;
}
