// Copying on where OLD is in step with NEW: the beams must keep a duplicate
// of the stretch that reads on further; the first pass must follow short
// insertions and deletions. The quick ranking on threads, against it in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/support.h"
#include "tools/block_search.h"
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

}  // namespace
