// RefineBlocks: never dearer than its start, exact when the band covers
// OLD, and always blocks that encode to what they claim.
#include <gtest/gtest.h>

#include <random>

#include "tests/support.h"
#include "tools/block_encoder.h"
#include "tools/test_pairs.h"

namespace {

BlockChoice AllLiterals(const PatchInput& in) {
  BlockChoice c;
  c.blockSize = in.blockSize;
  c.blocks.assign(BlockCount(in.newSize, in.blockSize), {kLiteral, 0});
  c.cost = 0;
  for (uint32_t b = 0; b < c.blocks.size(); ++b)
    c.cost += LiteralBits(in.costs, BlockLength(in, b));
  return c;
}

TEST(RefineBlocks, ReachesTheExactOptimumWhenItsBandCoversOld) {
  // Small alphabets give many equally good positions; empty and short
  // files, and blocks longer than OLD, test the edges of the bands.
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    Bytes oldData(rng() % 40), newData(rng() % 50);
    int alphabet = 2 + static_cast<int>(rng() % 3);
    for (uint8_t& b : oldData) b = static_cast<uint8_t>(rng() % alphabet);
    for (uint8_t& b : newData) b = static_cast<uint8_t>(rng() % alphabet);
    PatchInput in = InputOf(oldData, newData, 1 + rng() % 8);
    uint64_t exact = ExactCost(in, nullptr);
    BlockChoice start = AllLiterals(in);
    BlockChoice refined = RefineBlocks(in, start, in.oldSize + 1);
    ASSERT_EQ(refined.cost, exact) << "round " << round;
    EXPECT_EQ(MeasureBody(in, refined.blocks), BodyBytes(refined.cost)) << "round " << round;
  }
}

TEST(RefineBlocks, NeverRaisesTheCostItStartsFrom) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    TestPair pair = MakeTestPair(seed, 3000);
    OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                   static_cast<uint32_t>(pair.oldData.size() - 1));
    for (uint32_t blockSize : {1u, 4u, 16u, 100u}) {
      PatchInput in = InputOf(pair.oldData, pair.newData, blockSize);
      BeamSettings plain;
      BlockChoice beam = BeamEncode(in, index, plain);
      uint64_t exact = ExactCost(in, nullptr);
      for (uint32_t radius : {1u, 8u, 64u}) {
        BlockChoice refined = RefineBlocks(in, beam, radius);
        EXPECT_LE(refined.cost, beam.cost);
        EXPECT_GE(refined.cost, exact);
        EXPECT_EQ(MeasureBody(in, refined.blocks), BodyBytes(refined.cost))
            << "seed " << seed << ", block size " << blockSize << ", radius " << radius;
      }
      // From all literals the band stays near position 0 and still finds
      // the Copies there.
      BlockChoice literals = AllLiterals(in);
      BlockChoice once = RefineBlocks(in, literals, blockSize + 16);
      EXPECT_LT(once.cost, literals.cost);
      EXPECT_GE(once.cost, exact);
      EXPECT_EQ(MeasureBody(in, once.blocks), BodyBytes(once.cost));
    }
  }
}

TEST(RefineBlocks, MendsABlockBetweenLongRunsOfCopies) {
  // Thousands of Copies on each side of one dear Literal: the runs are
  // settled (their inside passed on cheaply), the Literal is mended, and
  // the blocks traced back through the runs cost what is claimed.
  std::mt19937 rng(11);
  Bytes oldData = Noise(rng, 64000);
  Bytes newData = oldData;
  newData[32000] ^= 0x55;
  for (uint32_t blockSize : {8u, 16u}) {
    PatchInput in = InputOf(oldData, newData, blockSize);
    BlockChoice path;
    path.blockSize = static_cast<uint16_t>(blockSize);
    path.blocks.assign(BlockCount(in.newSize, blockSize), {kCopy, 0});
    const uint32_t edited = 32000 / blockSize;
    path.blocks[edited] = {kLiteral, 0};
    path.blocks[edited + 1] = {kSeekCopy, (edited + 1) * blockSize};
    path.cost = BlocksBits(in, path.blocks);
    ASSERT_NE(path.cost, UINT64_MAX);
    BlockChoice refined = RefineBlocks(in, path, 24);
    EXPECT_EQ(refined.cost, (path.blocks.size() - 1) * CopyBits(in.costs) +
                                MergeBits(in.costs, blockSize, 1))
        << blockSize;
    EXPECT_EQ(MeasureBody(in, refined.blocks), BodyBytes(refined.cost)) << blockSize;
    EXPECT_EQ(refined.blocks[edited].kind, kMerge) << blockSize;
  }
}

TEST(RefineBlocks, SeeksNoFurtherThanTheSeekLimit) {
  // NEW is OLD from just below the limit on, with one block found in OLD
  // a few bytes past the limit: seeking there would be cheap but cannot be
  // encoded.
  const uint32_t start = kMaxSeekPosition + 1 - 256;
  Bytes oldData(kMaxSeekPosition + 1 + 4096);
  std::mt19937 rng(5);
  for (uint8_t& b : oldData) b = static_cast<uint8_t>(rng());
  Bytes newData(oldData.begin() + start, oldData.begin() + start + 512);
  std::copy(oldData.begin() + start + 389, oldData.begin() + start + 405, newData.begin() + 384);
  PatchInput in = InputOf(oldData, newData, 16);
  BlockChoice path;
  path.blockSize = 16;
  path.blocks.assign(32, {kCopy, 0});
  path.blocks[0] = {kSeekCopy, start};
  path.blocks[24] = {kMerge, 0};
  uint32_t miss = 0;
  for (uint32_t i = 384; i < 400; ++i) miss += newData[i] != oldData[start + i];
  path.cost = SeekCopyBits(in.costs, 0, start) + 30 * CopyBits(in.costs) +
              MergeBits(in.costs, 16, miss);
  ASSERT_EQ(MeasureBody(in, path.blocks), BodyBytes(path.cost));
  BlockChoice refined = RefineBlocks(in, path, 16);
  for (const PatchBlock& b : refined.blocks)
    if (b.kind == kSeekCopy) {
      EXPECT_LE(b.oldPosition, kMaxSeekPosition);
    }
  EXPECT_EQ(MeasureBody(in, refined.blocks), BodyBytes(refined.cost));
  EXPECT_LE(refined.cost, path.cost);
}

}  // namespace
