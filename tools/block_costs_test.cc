// The search under a coded module's costs: a seek costs more the further
// it goes, so of equal matches the nearest is taken.
#include <gtest/gtest.h>

#include <random>

#include "tests/support.h"
#include "tools/block_search.h"
#include "tools/coded_search.h"
#include "tools/test_pairs.h"

namespace {

TEST(CodedCosts, SeekGoesToTheNearestOfEqualMatches) {
  // NEW is a run R, then block X. OLD holds X at 0, junk, R, five bytes of
  // junk, X again: after R both copies of X need a seek, one of 5 bytes
  // and one of some 4 KiB.
  const uint32_t blockSize = 16;
  std::mt19937 rng(12);
  Bytes x = Noise(rng, blockSize), run = Noise(rng, 4 * blockSize);
  Bytes oldData = x, junk = Noise(rng, 4096), gap = Noise(rng, 5);
  oldData.insert(oldData.end(), junk.begin(), junk.end());
  oldData.insert(oldData.end(), run.begin(), run.end());
  oldData.insert(oldData.end(), gap.begin(), gap.end());
  const uint32_t near = static_cast<uint32_t>(oldData.size());
  oldData.insert(oldData.end(), x.begin(), x.end());
  Bytes newData = run;
  newData.insert(newData.end(), x.begin(), x.end());

  PatchInput in = {oldData.data(), static_cast<uint32_t>(oldData.size()), newData.data(),
                   static_cast<uint32_t>(newData.size()), blockSize};
  in.seekLimit = 0xFFFFFFFFu;
  in.costs = CodedCosts();
  OldIndex index(oldData.data(), in.oldSize, in.oldSize - 1);
  BeamSettings beam = FullBeam(false);
  std::vector<PatchBlock> exact;
  ExactCost(in, &exact);
  const struct {
    const char* encoder;
    std::vector<PatchBlock> blocks;
  } cases[] = {{"exact", exact}, {"beam", BeamEncode(in, index, beam).blocks}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.blocks.size(), 5u) << c.encoder;
    EXPECT_EQ(c.blocks[4].kind, kSeekCopy) << c.encoder;
    EXPECT_EQ(c.blocks[4].oldPosition, near) << c.encoder;
  }
}

TEST(CodedCosts, EncodersReportWhatTheirBlocksCost) {
  // Each encoder's cost is what its blocks cost priced one by one, every
  // seek from the position before it, so the per-distance prices of the
  // sweeps add up.
  for (uint32_t seed : {1u, 2u, 3u}) {
    TestPair pair = MakeTestPair(seed, 6000);
    for (uint32_t blockSize : {4u, 12u}) {
      PatchInput in = InputOf(pair.oldData, pair.newData, blockSize);
      in.seekLimit = 0xFFFFFFFFu;
      in.costs = CodedCosts();
      OldIndex index(pair.oldData.data(), in.oldSize, in.oldSize - 1);
      BlockChoice exact;
      exact.cost = ExactCost(in, &exact.blocks);
      BlockChoice beam = BeamEncode(in, index, FullBeam(false));
      for (const BlockChoice* c : {&exact, &beam})
        EXPECT_EQ(c->cost, BlocksBits(in, c->blocks)) << seed << " " << blockSize;
    }
  }
}

}  // namespace
