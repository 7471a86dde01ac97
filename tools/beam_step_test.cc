// Copying on where OLD is in step with NEW: the beams must keep a duplicate
// of the stretch that reads on further; the first pass must follow short
// insertions and deletions. The quick ranking on threads, against it in turn.
// One block's steps against the plain sort and selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/support.h"
#include "tools/beam_step.h"
#include "tools/block_search.h"
#include "tools/mismatch_count.h"
#include "tools/quick_estimate.h"
#include "tools/test_pairs.h"

namespace {

TEST(InStep, KeepsADuplicateThatReadsOnFurther) {
  // NEW is A, a long X, then Y. OLD holds junk, A X Z, then A X Y: the
  // block A occurs twice, the seek to either costs the same, and both
  // copy all of X; only the second reads on into Y.
  for (uint32_t blockSize : {32u, 64u}) {
    std::mt19937 rng(blockSize);
    const Bytes junk = Noise(rng, 1024), a = Noise(rng, blockSize), x = Noise(rng, 8192),
                y = Noise(rng, 2048), z = Noise(rng, 1024);
    Bytes oldData = junk;
    for (const Bytes* part : {&a, &x, &z, &a, &x, &y})
      oldData.insert(oldData.end(), part->begin(), part->end());
    Bytes newData = a;
    newData.insert(newData.end(), x.begin(), x.end());
    newData.insert(newData.end(), y.begin(), y.end());

    OldIndex index(oldData.data(), static_cast<uint32_t>(oldData.size()),
                   static_cast<uint32_t>(oldData.size() - 1));
    PatchInput in = {oldData.data(), static_cast<uint32_t>(oldData.size()), newData.data(),
                     static_cast<uint32_t>(newData.size()), static_cast<uint16_t>(blockSize)};
    BeamSettings settings = FullBeam(false);
    settings.refineRadius = 0;
    ASSERT_GT(settings.inStepBytes, 0u);
    ASSERT_LT(settings.inStepBytes, x.size());
    BlockChoice inStep = BeamEncode(in, index, settings);
    const uint64_t exact = ExactCost(in, nullptr);
    EXPECT_EQ(inStep.cost, exact) << "block size " << blockSize;
    EXPECT_EQ(EstimateCost(in, index, settings, {0, in.newSize}), exact);
    EXPECT_EQ(MeasureBody(in, inStep.blocks), BodyBytes(inStep.cost));
    // One seek, then Copy blocks to the end.
    EXPECT_EQ(inStep.blocks[0].kind, kSeekCopy);
    for (size_t b = 1; b < inStep.blocks.size(); ++b) EXPECT_EQ(inStep.blocks[b].kind, kCopy);
  }
}

TEST(InStep, ShareFollowsShortInsertionsAndDeletions) {
  std::mt19937 rng(3);
  Bytes oldData(1 << 20);
  for (uint8_t& b : oldData) b = static_cast<uint8_t>(rng());
  auto share = [&](const Bytes& n) {
    return InStepShare(oldData.data(), static_cast<uint32_t>(oldData.size()), n.data(),
                       static_cast<uint32_t>(n.size()));
  };
  Bytes edited = oldData;  // a byte changed every 256 KiB, 20 bytes put in, 300 taken out
  for (size_t at = 1000; at < edited.size(); at += 1 << 18) edited[at] ^= 1;
  edited.insert(edited.begin() + 300000, 20, 7);
  edited.erase(edited.begin() + 700000, edited.begin() + 700300);
  Bytes other(1 << 20);
  for (uint8_t& b : other) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(share(oldData), 1.0);
  EXPECT_GT(share(edited), 0.95);
  EXPECT_LT(share(other), 0.01);
  EXPECT_EQ(share(Bytes(100, 0)), 0.0);  // no whole piece
}

// Text records alike but for their numbers: a piece's last bytes often
// occur in many records around it, and only the nearest is where NEW goes
// on.
std::vector<std::string> Records(std::mt19937& rng, size_t count) {
  const char* words[] = {"alpha", "beta", "gamma", "delta"};
  std::vector<std::string> records;
  for (size_t i = 0; i < count; ++i)
    records.push_back("{\"id\": " + std::to_string(i) + ", \"name\": \"" + words[rng() % 4] +
                      std::to_string(rng() % 10) + "\", \"tags\": [\"" + words[rng() % 4] +
                      "\"]},\n");
  return records;
}

Bytes Joined(const std::vector<std::string>& records) {
  Bytes out;
  for (const std::string& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(InStep, PiecesFollowRepetitiveTextAndStopWhereNoSeekReaches) {
  std::mt19937 rng(5);
  std::vector<std::string> records = Records(rng, 40000);
  const Bytes oldData = Joined(records);
  const uint32_t oldSize = static_cast<uint32_t>(oldData.size());
  for (size_t k = records.size() - 50; k > 400; k -= 400) records.erase(records.begin() + k);
  const Bytes newData = Joined(records);  // a record taken out every 20 KiB
  const uint32_t newSize = static_cast<uint32_t>(newData.size());
  EXPECT_GT(InStepShare(oldData.data(), oldSize, newData.data(), newSize), 0.7);
  // Past the seek limit no deletion is followed: no piece after the first
  // deletion beyond it is in step; before it, as many as with no limit.
  const uint32_t limit = oldSize / 2;
  const std::vector<uint8_t> all =
      InStepPieces(oldData.data(), oldSize, newData.data(), newSize, UINT32_MAX);
  const std::vector<uint8_t> reach =
      InStepPieces(oldData.data(), oldSize, newData.data(), newSize, limit);
  ASSERT_EQ(all.size(), reach.size());
  const size_t half = limit / kInStepPiece - 1;
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + half, reach.begin()));
  EXPECT_EQ(std::count(reach.begin() + half + 8, reach.end(), 1), 0);
  EXPECT_GT(std::count(all.begin() + half + 8, all.end(), 1), 0);
}

TEST(QuickCosts, RanksAsEveryStretchWeighedInTurnOnAnyNumberOfThreads) {
  // Sizes that lead after the first stretches go on before all of those
  // are in; the costs must be those of every (size, stretch) weighed in
  // turn: the first stretches for all sizes, the rest for those kept.
  TestPair pair = MakeTestPair(21, 3u << 20);
  const PatchInput input = InputOf(pair.oldData, pair.newData, 1);
  const OldIndex index(input.oldData, input.oldSize, input.oldSize - 1, 4);
  BeamSettings beam;
  beam.width = 4;
  beam.seekCandidates = 3;
  beam.lookahead = 128;
  const std::vector<uint32_t> sizes = {6, 16, 48, 192, 768};
  const double share = 0.3;
  const std::vector<Stretch> stretches = SampleStretches(input.newSize, share);
  ASSERT_GE(stretches.size(), 5u);
  std::vector<std::vector<uint64_t>> each(sizes.size());
  std::vector<uint64_t> first(sizes.size(), 0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    PatchInput in = input;
    in.blockSize = static_cast<uint16_t>(sizes[i]);
    for (size_t j = 0; j < stretches.size(); ++j) {
      each[i].push_back(EstimateCost(in, index, beam, stretches[j]));
      if (j % 3 == 0) first[i] += each[i][j];
    }
  }
  const uint64_t best = *std::min_element(first.begin(), first.end());
  for (double keep : {0.0, 0.1, 10.0}) {
    std::vector<uint64_t> expected(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      const bool kept = first[i] - best <= best * keep;
      uint64_t all = 0;
      for (uint64_t c : each[i]) all += c;
      expected[i] = kept ? all : (uint64_t{1} << 62) + first[i];
    }
    for (unsigned threads : {0u, 1u, 3u, 8u})
      EXPECT_EQ(QuickCosts(input, index, sizes, beam, share, keep, threads), expected)
          << "keep " << keep << ", threads " << threads;
  }
}

TEST(CountMismatches, CountsEveryDifferingByteAtEveryLength) {
  // Differences of one low bit, of the top bit alone, of all bits, and
  // of all but the top one, at every place of words and their tails.
  std::mt19937 rng(7);
  const uint8_t flips[] = {0x01, 0x80, 0xFF, 0x7F};
  Bytes a = Noise(rng, 64);
  for (uint32_t length = 0; length <= 40; ++length) {
    for (uint8_t flip : flips) {
      Bytes b = a;
      uint32_t want = 0;
      for (uint32_t i = 0; i < length; ++i)
        if (rng() % 3 == 0) {
          b[i] ^= flip;
          ++want;
        }
      b[length] ^= 1;  // past the end: not counted
      EXPECT_EQ(CountMismatches(a.data(), b.data(), length), want)
          << "length " << length << ", flip " << int{flip};
    }
  }
}

// One block of the beam as plainly as it can be written: every step, each
// position's cheapest (equal ones in std::sort's order), each priced over
// the whole window, then the `width` least by price and position.
struct Reference {
  const PatchInput& in;
  const OldIndex& index;
  const BeamSettings& settings;
  size_t ties = 0;  // blocks where two steps tie for a position's cost
  size_t wide = 0;  // blocks with more steps than std::sort sorts by insertion

  struct Step {
    uint64_t cost, priority;
    uint32_t position, from;
    BlockKind kind;
  };

  uint32_t Misses(uint32_t p, uint32_t q, uint32_t n) const {
    uint32_t miss = 0;
    for (uint32_t i = 0; i < n; ++i) miss += in.oldData[p + i] != in.newData[q + i];
    return miss;
  }

  std::vector<Step> Run(const std::vector<BeamState>& states, uint32_t b) {
    const uint32_t start = b * in.blockSize, length = BlockLength(in, b);
    const size_t best = BeamStepper::Cheapest(states.data(), states.size());
    std::vector<Step> steps;
    bool bestCopies = false;
    for (size_t i = 0; i < states.size(); ++i) {
      const BeamState& s = states[i];
      const uint32_t from = static_cast<uint32_t>(i);
      steps.push_back({s.cost + LiteralBits(in.costs, length), 0, s.position, from, kLiteral});
      if (in.oldSize - s.position < length) continue;
      const uint32_t miss = Misses(s.position, start, length);
      steps.push_back({s.cost + (miss ? MergeBits(in.costs, length, miss) : CopyBits(in.costs)),
                       0, s.position + length, from, miss ? kMerge : kCopy});
      if (i == best && miss == 0) {
        const uint32_t k = length < settings.seekUnlessMinBlock ? 0 : std::min({
            settings.seekUnlessAgreeing, in.newSize - start - length,
            in.oldSize - s.position - length});
        bestCopies = Misses(s.position + length, start + length, k) == 0;
      }
    }
    if (!bestCopies) {
      std::vector<MatchCandidate> found;
      index.Find(in.newData + start, std::max(std::min(settings.lookahead, in.newSize - start),
                                              length),
                 length, settings.seekCandidates, &found);
      for (const MatchCandidate& m : found)
        steps.push_back({states[best].cost + SeekCopyBits(in.costs, states[best].position,
                                                          m.position),
                         0, m.position + length, static_cast<uint32_t>(best), kSeekCopy});
    }
    wide += steps.size() > 16;
    std::sort(steps.begin(), steps.end(), [](const Step& x, const Step& y) {
      return x.position != y.position ? x.position < y.position : x.cost < y.cost;
    });
    bool tie = false;
    for (size_t k = 1; k < steps.size(); ++k)
      tie = tie || (steps[k].position == steps[k - 1].position &&
                    steps[k].cost == steps[k - 1].cost);
    ties += tie;
    steps.erase(std::unique(steps.begin(), steps.end(), [](const Step& x, const Step& y) {
                  return x.position == y.position;
                }), steps.end());
    const uint32_t after = start + length;
    const uint32_t window = std::max<uint32_t>(settings.window, 2u * in.blockSize);
    for (Step& st : steps) {
      st.priority = st.cost;
      if (after >= in.newSize) continue;
      const uint32_t w = std::min(window, in.newSize - after);
      const uint32_t n = std::min(w, in.oldSize - st.position);
      const uint32_t miss = Misses(st.position, after, n) + (w - n);
      st.priority += std::min(uint64_t{in.costs.mergeDiffer} * miss,
                              uint64_t{in.costs.literalByte} * w);
    }
    const size_t width = static_cast<size_t>(settings.width);
    if (steps.size() > width) {
      std::nth_element(steps.begin(), steps.begin() + width, steps.end(),
                       [](const Step& x, const Step& y) {
                         return x.priority != y.priority ? x.priority < y.priority
                                                         : x.position < y.position;
                       });
      steps.resize(width);
    }
    return steps;
  }
};

TEST(BeamStepper, KeepsTheStepsOfTheSortedOrderWithTies) {
  // Text of two letters, edited: many paths reach one position at one cost.
  std::mt19937 rng(11);
  Bytes oldData(6000);
  for (uint8_t& c : oldData) c = "ab"[rng() % 2];
  Bytes newData = oldData;
  for (size_t at = 37; at < newData.size(); at += 97) newData[at] ^= 3;
  newData.erase(newData.begin() + 1500, newData.begin() + 1530);
  newData.insert(newData.begin() + 4000, oldData.begin() + 200, oldData.begin() + 700);
  const OldIndex index(oldData.data(), static_cast<uint32_t>(oldData.size()),
                       static_cast<uint32_t>(oldData.size() - 1));
  // Costs spread as the beam's are, and spread too wide for packed keys
  // (by cost, then by price).
  for (uint64_t spread : {uint64_t{0}, uint64_t{1} << 30, uint64_t{1} << 60}) {
    for (uint32_t blockSize : {4u, 16u}) {
      SCOPED_TRACE(testing::Message() << "spread " << spread << ", block size " << blockSize);
      const PatchInput in = InputOf(oldData, newData, blockSize);
      BeamSettings settings = FullBeam(false);
      settings.inStepBytes = 0;
      BeamStepper stepper(in, index, settings);
      Reference reference{in, index, settings};
      std::vector<BeamState> states = {{0, 0, 0}, {spread, 40, 0}};
      const uint32_t blocks = BlockCount(in.newSize, blockSize);
      for (uint32_t b = 0; b < blocks; ++b) {
        // Now and then the states come in another order than their steps.
        if (b % 7 == 3) std::reverse(states.begin(), states.end());
        const std::vector<Reference::Step> want = reference.Run(states, b);
        const size_t kept = stepper.Step(states.data(), states.size(), b);
        ASSERT_EQ(kept, want.size()) << "block " << b;
        for (size_t k = 0; k < kept; ++k) {
          const BeamStep& got = stepper.steps()[k];
          ASSERT_TRUE(got.position == want[k].position && got.cost == want[k].cost &&
                      got.from == want[k].from && got.kind == want[k].kind)
              << "block " << b << ", step " << k;
        }
        states.clear();
        for (size_t k = 0; k < kept; ++k)
          states.push_back({stepper.steps()[k].cost, stepper.steps()[k].position, 0});
      }
      EXPECT_GT(reference.ties, blocks / 10);
      EXPECT_GT(reference.wide, blocks / 4);
    }
  }
}

}  // namespace
