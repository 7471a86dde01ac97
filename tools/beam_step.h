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
  uint32_t position;
  uint32_t from;  // index of the state the step leaves
  BlockKind kind;
};

class BeamStepper {
 public:
  BeamStepper(const PatchInput& input, const OldIndex& index, const BeamSettings& settings);

  // Steps the `count` states (count > 0) over block b and keeps the best.
  // Returns the number kept, at most settings.width, in steps(); each
  // position once, in an order that depends on the states' order alone.
  // Where the states are the last Step's steps (of block b - 1) in their
  // order, the windows ahead it counted for them are moved on, not counted
  // again.
  size_t Step(const BeamState* states, size_t count, uint32_t b);
  const BeamStep* steps() const { return kept_.data(); }
  // Returns how many blocks from b on a state at OLD `position` copies
  // where OLD agrees with NEW there for at least settings.inStepBytes and
  // a margin: the blocks end the margin before the agreement does, so
  // that the beam is back in time to find what follows. Returns 0 when it
  // agrees for less, and then checks no more before NEW passes the end of
  // that agreement.
  uint32_t InStepBlocks(uint32_t position, uint32_t b);
  // Moves to the front the states that copy all of blocks b .. b + run - 1
  // (a duplicate of the stretch elsewhere in OLD keeps its place: it may
  // read on further), in their order. Returns their number.
  size_t KeepCopying(BeamState* states, size_t count, uint32_t b, uint32_t run) const;
  // Returns the index of the first cheapest of the `count` states.
  static size_t Cheapest(const BeamState* states, size_t count);

 private:
  // Returns the NEW bytes of the window from `start` that differ from OLD
  // read from `position`, those past OLD's end counted as differing.
  uint32_t AheadMisses(uint32_t position, uint32_t start) const;
  // Fills ranked_ with the cheapest of made_[0 .. n - 1] per OLD position,
  // by position; of equal ones the first std::sort leaves from the order
  // they were made in. No cost is below `least`. Returns their number.
  size_t CheapestPerPosition(size_t n, uint64_t least);
  // Keeps the steps whose cost and estimate ahead are least, as Step says.
  size_t Select(size_t unique, uint32_t b);
  // Keeps the ranked steps order[0 .. count - 1] for block b, in that
  // order. Returns count.
  size_t Keep(const uint32_t* order, size_t count, uint32_t b);
  // Returns the OLD index's matches for block b. Where the blocks before
  // were looked up too, as many after it are looked up with it (up to
  // kLookupBatch).
  const std::vector<MatchCandidate>& Lookup(uint32_t b);

  const PatchInput& in_;
  const OldIndex& index_;
  const BeamSettings& settings_;
  uint32_t window_;
  uint32_t noCheckBefore_ = 0;  // NEW offset InStepBlocks waits for
  static constexpr uint32_t kUnknown = UINT32_MAX;
  // The steps of a block as they are made, with their misses ahead where
  // known; then their keys, sorted by OLD position and cost (the order of
  // equal keys, and so which step stands for its position, is the sort's).
  struct SortKey {
    uint64_t cost;
    uint32_t position;
    uint32_t made;
  };
  // The cheapest step of one OLD position, ranked by cost and estimate.
  struct Ranked {
    uint64_t priority;  // cost plus the estimated cost of the bytes ahead
    uint32_t position;
    uint32_t made;
    uint32_t misses;  // misses ahead, or kUnknown
  };
  // Where made_ holds at most kPackedSteps steps whose costs lie within
  // kPackedSpread, their keys are packed in one word each.
  static constexpr size_t kPackedSteps = 256;
  static constexpr uint64_t kPackedSpread = uint64_t{1} << 24;
  static constexpr uint64_t kPackedRank = uint64_t{1} << 56;  // priorities' spread
  std::vector<BeamStep> made_;
  std::vector<uint32_t> madeMisses_;
  std::vector<SortKey> keys_;
  std::vector<uint64_t> packed_;
  std::vector<uint32_t> order_;
  std::vector<Ranked> ranked_;
  // The steps kept for block keptBlock_, each with its misses ahead.
  std::vector<BeamStep> kept_;
  std::vector<uint32_t> keptMisses_;
  uint32_t keptBlock_ = kUnknown;
  // Matches of blocks found_[0] .. found_[foundCount_ - 1], from foundFirst_.
  static constexpr uint32_t kLookupBatch = 8;
  std::vector<MatchCandidate> found_[kLookupBatch];
  uint32_t foundFirst_ = 0, foundCount_ = 0;
  uint32_t lastLookup_ = UINT32_MAX;  // the block looked up last
  uint32_t streak_ = 0;  // blocks up to it looked up one after the other
};
