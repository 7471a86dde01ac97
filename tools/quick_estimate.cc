// EstimateCost: the beam's steps and pruning with costs alone.
#include "tools/quick_estimate.h"

#include <algorithm>

#include "tools/beam_step.h"

namespace {

// Multiple of every grid block size (4 to 1024, 3 x 2^k among them).
const uint32_t kAlign = 3072;
const uint32_t kStretchBytes = 64 * kAlign;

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
  std::vector<BeamState> states = {{0, 0, 0}}, next;
  BeamStepper stepper(in, index, settings);
  const uint32_t end = BlockCount(stretch.end, in.blockSize);
  for (uint32_t b = stretch.begin / in.blockSize; b < end; ++b) {
    const BeamState& best = states[BeamStepper::Cheapest(states.data(), states.size())];
    if (uint32_t run = std::min(stepper.InStepBlocks(best.position, b), end - b)) {
      states.resize(stepper.KeepCopying(states.data(), states.size(), b, run));
      for (BeamState& on : states) {
        on.cost += run * CopyBits();
        on.position += run * in.blockSize;
      }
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
