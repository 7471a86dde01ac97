// EstimateCost: the beam's steps and pruning with costs alone; InStepShare:
// NEW in pieces against OLD along one moving offset.
#include "tools/quick_estimate.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "tools/beam_step.h"

namespace {

// Multiple of every grid block size (4 to 1024, 3 x 2^k among them).
const uint32_t kAlign = 3072;
// Being a multiple of kAlign, it lets a stretch that starts on a block boundary end on one too,
// unless NEW ends first.
const uint32_t kStretchBytes = 64 * kAlign;

// InStepPieces: the last bytes of a piece looked for nearby, and how far
// from the offset.
const uint32_t kProbe = 32;
const uint32_t kReach = 4096;

}  // namespace

std::vector<Stretch> SampleStretches(uint32_t newSize, double share) {
  uint64_t want = static_cast<uint64_t>(newSize * share);
  uint64_t count = (want + kStretchBytes - 1) / kStretchBytes;
  // A share of zero, or stretches that would cover half of NEW or more, take all of NEW as one
  // stretch.
  if (count == 0 || uint64_t{newSize} <= 2 * count * kStretchBytes)
    return {{0, newSize}};
  std::vector<Stretch> out;
  uint64_t gap = newSize / count;
  for (uint64_t k = 0; k < count; ++k) {
    // Rounding down to kAlign keeps blocks whole: for 10000000 bytes and a share of 0.1, count is
    // 6, gap is 1666666 and the second stretch begins at 1665024.
    uint32_t begin = static_cast<uint32_t>(k * gap / kAlign * kAlign);
    out.push_back({begin, std::min(newSize, begin + kStretchBytes)});
  }
  return out;
}

uint64_t EstimateCost(const PatchInput& in, const OldIndex& index,
                      const BeamSettings& settings, Stretch stretch) {
  std::vector<BeamState> states = {{0, 0, 0}}, next;
  BeamStepper stepper(in, index, settings);
  const uint32_t end = BlockCount(stretch.end, in.blockSize);
  for (uint32_t b = stretch.begin / in.blockSize; b < end; ++b) {
    const BeamState& best = states[BeamStepper::Cheapest(states.data(), states.size())];
    if (uint32_t run = std::min(stepper.InStepBlocks(best.position, b), end - b)) {
      // The states kept stand first in the array; each then pays for run Copies and moves as many
      // blocks on in OLD.
      states.resize(stepper.KeepCopying(states.data(), states.size(), b, run));
      for (BeamState& on : states) {
        on.cost += run * CopyBits(in.costs);
        on.position += run * in.blockSize;
      }
      // The loop's own ++b adds the last block: a run of 5 at block 10 goes on at 15.
      b += run - 1;
      continue;
    }
    const size_t kept = stepper.Step(states.data(), states.size(), b);
    next.resize(kept);
    for (size_t i = 0; i < kept; ++i)
      next[i] = {stepper.steps()[i].cost, stepper.steps()[i].position, 0};
    states.swap(next);
  }
  return states[BeamStepper::Cheapest(states.data(), states.size())].cost;
}

std::vector<uint8_t> InStepPieces(const uint8_t* oldData, uint32_t oldSize,
                                  const uint8_t* newData, uint32_t newSize,
                                  uint32_t seekLimit) {
  std::vector<uint8_t> inStep(newSize / kInStepPiece, 0);
  int64_t shift = 0;  // OLD offset minus NEW offset
  for (uint32_t k = 0; k < inStep.size(); ++k) {
    const uint32_t at = k * kInStepPiece;
    const int64_t from = at + shift;
    if (from >= 0 && from + kInStepPiece <= oldSize &&
        memcmp(newData + at, oldData + from, kInStepPiece) == 0) {
      inStep[k] = 1;
      continue;
    }
    // The piece's last bytes lie after an insertion or deletion inside it, so they show the offset
    // the next piece needs; this piece stays 0.
    const uint8_t* probe = newData + at + kInStepPiece - kProbe;
    const int64_t center = at + kInStepPiece - kProbe + shift;
    const int64_t low = std::max<int64_t>(0, center - kReach);
    // The extra kProbe lets a match that starts kReach past the center still fit.
    const int64_t high = std::min<int64_t>(oldSize, center + kReach + kProbe);
    if (low >= high) continue;
    // The occurrence nearest the offset: in repetitive text the probe may
    // occur in neighbouring records too.
    const std::boyer_moore_horspool_searcher<const uint8_t*> searcher(probe, probe + kProbe);
    const int64_t none = INT64_MAX;
    int64_t found = none;
    for (int64_t next = low; next < high;) {
      const int64_t hit = std::search(oldData + next, oldData + high, searcher) - oldData;
      if (hit == high) break;
      if (found == none || std::abs(hit - center) < std::abs(found - center)) found = hit;
      // Hits come in rising order, so later ones are only farther away; on a tie the earlier one
      // stays.
      if (hit >= center) break;
      next = hit + 1;
    }
    if (found == none) continue;
    // With 100 bytes inserted in NEW's second piece, the probe at 8160 is found at 8060: the shift
    // goes from 0 to -100, and the next piece, at 8192, is compared with OLD at 8092.
    const int64_t moved = found - (at + kInStepPiece - kProbe);
    if (moved < shift || found <= int64_t{seekLimit}) shift = moved;
  }
  return inStep;
}

double InStepShare(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                   uint32_t newSize) {
  if (newSize < kInStepPiece) return 0;
  std::vector<uint8_t> inStep = InStepPieces(oldData, oldSize, newData, newSize, UINT32_MAX);
  const size_t agreeing = static_cast<size_t>(std::count(inStep.begin(), inStep.end(), 1));
  // A tail shorter than a piece counts as out of step: 10000 bytes with both pieces agreeing give
  // 0.8192.
  return static_cast<double>(agreeing) * kInStepPiece / newSize;
}
