// EstimateCost: the quick beam's steps and pruning with costs alone.
#include "tools/quick_estimate.h"

#include <algorithm>

#include "tools/mismatch_count.h"

namespace {

// Multiple of every grid block size (4 to 1024, 3 x 2^k among them).
const uint32_t kAlign = 3072;
const uint32_t kStretchBytes = 64 * kAlign;

struct Estimate {
  uint64_t cost;
  uint64_t priority;
  uint32_t position;
};

uint64_t AheadBits(const PatchInput& in, uint32_t position, uint32_t start,
                   uint32_t window) {
  uint32_t w = std::min(window, in.newSize - start);
  uint32_t n = std::min(w, in.oldSize - position);
  uint32_t miss = CountMismatches(in.oldData + position, in.newData + start, n) + (w - n);
  return std::min<uint64_t>(9ull * miss, 8ull * w);
}

}  // namespace

std::vector<Stretch> SampleStretches(uint32_t newSize, double share) {
  uint64_t want = static_cast<uint64_t>(newSize * share);
  uint64_t count = (want + kStretchBytes - 1) / kStretchBytes;
  if (count == 0 || uint64_t{newSize} <= 2 * count * kStretchBytes)
    return {{0, newSize}};
  std::vector<Stretch> out;
  uint64_t gap = newSize / count;
  for (uint64_t k = 0; k < count; ++k) {
    uint32_t begin = static_cast<uint32_t>(k * gap / kAlign * kAlign);
    out.push_back({begin, std::min(newSize, begin + kStretchBytes)});
  }
  return out;
}

uint64_t EstimateCost(const PatchInput& in, const OldIndex& index,
                      const BeamSettings& settings, Stretch stretch) {
  std::vector<Estimate> states = {{0, 0, 0}}, steps;
  std::vector<MatchCandidate> matches;
  uint32_t window = std::max<uint32_t>(settings.window, 2u * in.blockSize);
  for (uint32_t start = stretch.begin; start < stretch.end; start += in.blockSize) {
    uint32_t length = std::min<uint32_t>(in.blockSize, in.newSize - start);
    const uint8_t* target = in.newData + start;
    steps.clear();
    size_t best = 0;
    for (size_t i = 1; i < states.size(); ++i)
      if (states[i].cost < states[best].cost) best = i;
    bool bestCopies = false;
    for (size_t i = 0; i < states.size(); ++i) {
      const Estimate& s = states[i];
      steps.push_back({s.cost + LiteralBits(length), 0, s.position});
      if (in.oldSize - s.position < length) continue;
      uint32_t miss = CountMismatches(in.oldData + s.position, target, length);
      steps.push_back({s.cost + (miss == 0 ? CopyBits() : MergeBits(length, miss)), 0,
                       s.position + length});
      if (i == best && miss == 0) bestCopies = true;
    }
    if ((settings.seekAlways && length >= 4) || !bestCopies) {
      uint32_t ahead = std::min(settings.lookahead, in.newSize - start);
      index.Find(target, std::max(ahead, length), length, settings.seekCandidates,
                 &matches);
      for (const MatchCandidate& m : matches)
        steps.push_back({states[best].cost + SeekCopyBits(), 0, m.position + length});
    }
    std::sort(steps.begin(), steps.end(), [](const Estimate& a, const Estimate& b) {
      return a.position != b.position ? a.position < b.position : a.cost < b.cost;
    });
    steps.erase(std::unique(steps.begin(), steps.end(),
                            [](const Estimate& a, const Estimate& b) {
                              return a.position == b.position;
                            }),
                steps.end());
    for (Estimate& st : steps)
      st.priority = st.cost + (start + length < in.newSize
                                   ? AheadBits(in, st.position, start + length, window)
                                   : 0);
    size_t width = static_cast<size_t>(settings.width);
    if (steps.size() > width) {
      std::nth_element(steps.begin(), steps.begin() + width, steps.end(),
                       [](const Estimate& a, const Estimate& b) {
                         return a.priority != b.priority ? a.priority < b.priority
                                                         : a.position < b.position;
                       });
      steps.resize(width);
    }
    states.swap(steps);
  }
  uint64_t cost = states[0].cost;
  for (const Estimate& s : states) cost = std::min(cost, s.cost);
  return cost;
}
