// The beam's seek after an exact Copy whose OLD bytes soon stop agreeing:
// it reaches a place that a later Merge needs.
#include <gtest/gtest.h>

#include <random>

#include "tests/support.h"
#include "tools/block_search.h"
#include "tools/test_pairs.h"

namespace {

TEST(BeamEncode, SeeksAfterACopyThatSoonStopsAgreeing) {
  // NEW is block A, then B, then a long run R. OLD holds A followed by
  // junk at 0, and A, B with one byte changed, R further on: B occurs
  // nowhere exactly, so only a seek at A reaches the Merge of B.
  for (uint32_t blockSize : {32u, 64u}) {
    std::mt19937 rng(blockSize);
    Bytes a = Noise(rng, blockSize), b = Noise(rng, blockSize), run = Noise(rng, 8 * blockSize);
    Bytes oldData = a;
    Bytes junk = Noise(rng, 16 * blockSize);
    oldData.insert(oldData.end(), junk.begin(), junk.end());
    oldData.insert(oldData.end(), a.begin(), a.end());
    Bytes changed = b;
    changed[blockSize / 2] ^= 0xFF;
    oldData.insert(oldData.end(), changed.begin(), changed.end());
    oldData.insert(oldData.end(), run.begin(), run.end());
    Bytes newData = a;
    newData.insert(newData.end(), b.begin(), b.end());
    newData.insert(newData.end(), run.begin(), run.end());

    OldIndex index(oldData.data(), static_cast<uint32_t>(oldData.size()),
                   static_cast<uint32_t>(oldData.size() - 1));
    PatchInput in = {oldData.data(), static_cast<uint32_t>(oldData.size()), newData.data(),
                     static_cast<uint32_t>(newData.size()), static_cast<uint16_t>(blockSize)};
    BeamSettings settings = FullBeam(false);
    settings.refineRadius = 0;
    BlockChoice seeking = BeamEncode(in, index, settings);
    settings.seekUnlessAgreeing = 0;
    BlockChoice plain = BeamEncode(in, index, settings);
    EXPECT_EQ(seeking.cost, ExactCost(in, nullptr)) << "block size " << blockSize;
    EXPECT_LT(seeking.cost, plain.cost) << "block size " << blockSize;
    EXPECT_EQ(MeasureBody(in, seeking.blocks), BodyBytes(seeking.cost));
  }
}

}  // namespace
