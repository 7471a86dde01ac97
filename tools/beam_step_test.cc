// Copying on where OLD is in step with NEW: the beams must keep a duplicate
// of the stretch that reads on further; the first pass must follow short
// insertions and deletions.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
