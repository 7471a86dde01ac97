// Choosing a coded module's block size: the finalists the search is asked
// to encode, and the one it keeps by their measure rather than their cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "tests/support.h"
#include "tools/block_search.h"
#include "tools/coded_search.h"
#include "tools/test_pairs.h"

namespace {

PatchInput CodedInput(const TestPair& pair) {
  PatchInput in = InputOf(pair.oldData, pair.newData, 1);
  in.seekLimit = 0xFFFFFFFFu;
  in.costs = CodedCosts();
  return in;
}

TEST(CodedSearch, FinalistsAreTheCodedSizesNearTheQuickChoice) {
  // Quick costs per sampled byte: 32 sixteenths of a bit is matched data,
  // 100 nearly all Literal bytes (CodedCosts prices one at 112).
  const struct {
    uint32_t first, second, costPerByte, size;  // size: OLD's and NEW's
    std::vector<uint32_t> finalists;
  } cases[] = {
      {16, 12, 32, 1 << 20, {8, 16, 32}},
      {12, 16, 32, 1 << 20, {8, 16, 32}},  // between 8 and 16: they stand for it
      {6, 8, 32, 1 << 20, {6, 8, 16}},     // 32 too far from 6
      {96, 64, 32, 1 << 20, {96, 32}},
      {256, 384, 32, 1 << 20, {256, 384}},  // none near: the first two
      {16, 12, 100, 1 << 20, {16, 12}},     // mostly literals
      {8, 16, 32, 24, {8, 16}},             // 32 would hold all of NEW
      // Small inputs go to the exact program: 4-byte blocks of 17,000 bytes
      // take a table of 18 MB, 8-byte ones 9 MB.
      {4, 6, 32, 17000, {8, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.costPerByte << " " << c.size);
    Bytes data(c.size, 7);
    PatchInput in = CodedInput({data, data});
    QuickRanking ranked;
    ranked.sizes = {c.first, c.second};
    ranked.sampled = 300000;
    ranked.costs = {ranked.sampled * c.costPerByte, ranked.sampled * c.costPerByte + 1};
    EXPECT_EQ(CodedFinalists(in, ranked), c.finalists);
  }
}

TEST(CodedSearch, TheFinalistOfLeastMeasureIsKept) {
  // An input for the exact program, one whose finalists are refined side by
  // side, and one refined in turn (each weighed as the next is refined);
  // the measure prefers one finalist, whatever its cost.
  const std::vector<uint32_t> finalists = {8, 16, 32};
  for (uint32_t size : {9000u, 60000u, 600000u}) {
    TestPair pair = MakeTestPair(size, size);
    PatchInput in = CodedInput(pair);
    OldIndex index(pair.oldData.data(), in.oldSize, in.oldSize - 1);
    for (uint32_t preferred : finalists) {
      SCOPED_TRACE(testing::Message() << size << " " << preferred);
      std::vector<uint32_t> measured, ranked;
      std::mutex lock;
      SearchSettings settings;
      settings.threads = 4;
      settings.finalists = [&](const QuickRanking& quick) {
        ranked = quick.sizes;
        return finalists;
      };
      settings.measure = [&](const BlockChoice& c) {
        std::lock_guard<std::mutex> hold(lock);
        measured.push_back(c.blockSize);
        return c.blockSize == preferred ? uint64_t{0} : UINT64_MAX - c.cost;
      };
      BlockChoice choice = SearchBlocks(in, index, settings);
      EXPECT_FALSE(ranked.empty());
      std::sort(measured.begin(), measured.end());
      EXPECT_EQ(measured, finalists);
      ASSERT_EQ(choice.blockSize, preferred);
      in.blockSize = static_cast<uint16_t>(preferred);
      EXPECT_EQ(choice.blocks.size(), BlockCount(in.newSize, preferred));
      EXPECT_EQ(choice.cost, BlocksBits(in, choice.blocks));
    }
  }
}

}  // namespace
