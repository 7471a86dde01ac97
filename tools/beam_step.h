// One block of a beam search, shared by the full beam and the quick
// estimate: every state's steps (a Literal, the read on from its position,
// seeks from the cheapest), the cheapest step per OLD position, and the
// `width` steps that promise most.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tools/block_encoder.h"

struct BeamState {
  uint64_t cost;
  uint32_t position;
  uint32_t node;  // the full beam's path node; the estimate keeps none
};

struct BeamStep {
  uint64_t cost;
  uint64_t priority;  // cost plus the estimated cost of the bytes ahead
  uint32_t position;
  uint32_t from;      // index of the state the step leaves
  BlockKind kind;
};

class BeamStepper {
 public:
  BeamStepper(const PatchInput& input, const OldIndex& index, const BeamSettings& settings);

  // Steps the `count` states (count > 0) over block b and keeps the best.
  // Returns the number kept, at most settings.width, in steps(); each
  // position once, in an order that depends on the states' order alone.
  size_t Step(const BeamState* states, size_t count, uint32_t b);
  const BeamStep* steps() const { return steps_.data(); }
  // Returns the index of the first cheapest of the `count` states.
  static size_t Cheapest(const BeamState* states, size_t count);

 private:
  uint64_t AheadBits(uint32_t position, uint32_t start) const;

  const PatchInput& in_;
  const OldIndex& index_;
  const BeamSettings& settings_;
  uint32_t window_;
  std::vector<BeamStep> steps_;
  std::vector<MatchCandidate> matches_;
};
