// Choosing a coded module's block size: the finalists the search is asked
// to encode, and the one it keeps by their measure rather than their cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "tests/support.h"
#include "common/coded_writer.h"
#include "tools/block_search.h"
#include "tools/coded_search.h"
#include "tools/module_file.h"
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

// Returns the beam's blocks of `in` at `size` as a path over all of NEW.
PathPiece BeamPath(PatchInput in, const OldIndex& index, uint32_t size) {
  in.blockSize = static_cast<uint16_t>(size);
  BlockChoice choice = BeamEncode(in, index, FullBeam(false));
  PathPiece path;
  path.after = PathPositions(in, choice.blocks);
  for (const PatchBlock& block : choice.blocks) path.kinds.push_back(block.kind);
  return path;
}

TEST(CodedSearch, NarrowingKeepsTheSizeThatCodesShortest) {
  // Pairs whose beams code 8, 16 and 32 bytes apart; in pieces of NEW too
  // (each coded alone, split where every size's blocks end) none may drop
  // the size whose whole module is the shortest.
  const std::vector<uint32_t> sizes = {8, 16, 32};
  for (uint32_t seed : {1u, 2u, 3u}) {
    TestPair pair = MakeTestPair(seed, 150000);
    PatchInput in = CodedInput(pair);
    OldIndex index(pair.oldData.data(), in.oldSize, in.oldSize - 1);
    std::vector<PathPiece> paths;
    std::vector<uint64_t> whole;
    for (uint32_t size : sizes) {
      paths.push_back(BeamPath(in, index, size));
      in.blockSize = static_cast<uint16_t>(size);
      std::vector<PatchBlock> blocks;
      for (uint32_t b = 0; b < paths.back().kinds.size(); ++b)
        blocks.push_back(PieceBlock(in, paths.back(), b));
      whole.push_back(CodedBodyBytes(in, blocks));
      // One piece is the module's stream at flag shift 2; several hold
      // every block once, so they come near it.
      RangeEncoder coder(nullptr, 0, 0);
      ByteWriter literals(nullptr, 0);
      ASSERT_EQ(EncodeCodedPatch(in, blocks.data(), static_cast<uint32_t>(blocks.size()), 2,
                                 &coder, &literals),
                kEncodeOk);
      const uint64_t shiftTwo = coder.Finish() + uint64_t{literals.length()};
      EXPECT_EQ(PiecewiseCodedBytes(in, paths.back(), {0, in.newSize}), shiftTwo);
      uint64_t sum = 0;
      for (uint32_t begin = 0; begin < in.newSize; begin += 30000)
        sum += PiecewiseCodedBytes(in, paths.back(),
                                   {begin, std::min(in.newSize, begin + 30000)});
      EXPECT_GE(sum, shiftTwo * 9 / 10);
      EXPECT_LE(sum, shiftTwo * 11 / 10 + 5 * 600);
    }
    const size_t shortest =
        static_cast<size_t>(std::min_element(whole.begin(), whole.end()) - whole.begin());
    for (uint32_t pieces : {1u, 3u, 7u}) {
      SCOPED_TRACE(testing::Message() << seed << " " << pieces);
      std::vector<size_t> kept = NarrowCodedFinalists(in, sizes, paths, pieces, 4);
      EXPECT_NE(std::find(kept.begin(), kept.end(), shortest), kept.end());
      EXPECT_LT(kept.size(), sizes.size());
    }
  }
}

TEST(CodedSearch, NarrowingKeepsWhatItCannotWeigh) {
  TestPair pair = MakeTestPair(4, 60000);
  PatchInput in = CodedInput(pair);
  OldIndex index(pair.oldData.data(), in.oldSize, in.oldSize - 1);
  const std::vector<uint32_t> sizes = {8, 16, 16, 32, 64};
  std::vector<PathPiece> paths;
  for (uint32_t size : sizes) paths.push_back(BeamPath(in, index, size));
  paths[0] = PathPiece();  // encoded exactly, so never beamed
  // A Copy where OLD differs from NEW does not encode.
  size_t b = 0;
  while (paths[4].kinds[b] == kCopy) ++b;
  paths[4].kinds[b] = kCopy;
  // The two of 16 bytes tie: both or neither stay.
  std::vector<size_t> kept = NarrowCodedFinalists(in, sizes, paths, 2, 4);
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_EQ(kept.back(), 4u);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 1u), std::count(kept.begin(), kept.end(), 2u));
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
}

TEST(CodedSearch, TheFinalistOfLeastMeasureIsKept) {
  // An input for the exact program, one whose finalists are refined side by
  // side, and one refined in turn (each weighed as the next is refined);
  // the measure prefers one finalist, whatever its cost. Narrowed, only
  // the preferred one and 32 bytes go on; a lone one needs no measure.
  const std::vector<uint32_t> finalists = {8, 16, 32};
  for (uint32_t size : {9000u, 60000u, 600000u}) {
    TestPair pair = MakeTestPair(size, size);
    PatchInput in = CodedInput(pair);
    OldIndex index(pair.oldData.data(), in.oldSize, in.oldSize - 1);
    for (bool narrowed : {false, true}) {
      for (uint32_t preferred : finalists) {
        SCOPED_TRACE(testing::Message() << size << " " << preferred << " " << narrowed);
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
        std::vector<uint32_t> expected = finalists;
        if (narrowed) {
          expected = {preferred, 32};
          if (preferred == 32) expected.clear();
          settings.narrow = [&](const std::vector<uint32_t>& sizes,
                                const std::vector<PathPiece>& paths) {
            EXPECT_EQ(sizes, finalists);
            std::vector<size_t> kept;
            for (size_t k = 0; k < sizes.size(); ++k) {
              // Paths are whole where the beam or the ranking made them.
              if (!paths[k].kinds.empty() || size < 10000) {
                EXPECT_EQ(paths[k].kinds.size(), BlockCount(in.newSize, sizes[k]));
              }
              if (sizes[k] == preferred || sizes[k] == 32) kept.push_back(k);
            }
            return kept;
          };
        }
        BlockChoice choice = SearchBlocks(in, index, settings);
        EXPECT_FALSE(ranked.empty());
        std::sort(measured.begin(), measured.end());
        EXPECT_EQ(measured, expected);
        ASSERT_EQ(choice.blockSize, preferred);
        in.blockSize = static_cast<uint16_t>(preferred);
        EXPECT_EQ(choice.blocks.size(), BlockCount(in.newSize, preferred));
        EXPECT_EQ(choice.cost, BlocksBits(in, choice.blocks));
      }
    }
  }
}

TEST(CodedSearch, TheChoiceIsTheBeamsUnrefinedAndInstalls) {
  // On one thread the beam's path is BeamEncode's, which the refinement
  // would improve on these pairs; on four it is spliced from chunks. Either
  // way the blocks claim the cost they encode to and rebuild NEW.
  const struct {
    uint32_t seed, size, blockSize;
    unsigned threads;
  } cases[] = {{5, 150000, 16, 1}, {6, 150000, 0, 1}, {7, 600000, 8, 4}, {8, 600000, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seed << " " << c.blockSize << " " << c.threads);
    TestPair pair = MakeTestPair(c.seed, c.size);
    PatchInput in = CodedInput(pair);
    OldIndex index(pair.oldData.data(), in.oldSize, in.oldSize - 1);
    SearchSettings settings;
    settings.blockSize = c.blockSize;
    settings.threads = c.threads;
    uint8_t shift = 0;
    BlockChoice choice = SearchCodedBlocks(in, index, settings, &shift);
    in.blockSize = choice.blockSize;
    EXPECT_EQ(choice.cost, BlocksBits(in, choice.blocks));
    if (c.threads == 1) {
      BeamSettings unrefined = FullBeam(false);
      unrefined.refineRadius = 0;
      BlockChoice beam = BeamEncode(in, index, unrefined);
      EXPECT_GT(beam.cost, RefineBlocks(in, beam, FullBeam(false).refineRadius).cost);
      ASSERT_EQ(beam.blocks.size(), choice.blocks.size());
      for (size_t b = 0; b < beam.blocks.size(); ++b) {
        ASSERT_EQ(beam.blocks[b].kind, choice.blocks[b].kind) << b;
        ASSERT_EQ(beam.blocks[b].oldPosition, choice.blocks[b].oldPosition) << b;
      }
    }
    ScratchDir dir;
    WriteFile(dir / "old", pair.oldData);
    ModuleRequest request;
    request.producer = "test";
    request.oldName = request.newName = "A.BIN";
    request.coded = true;
    request.flagShift = shift;
    ByteVector module;
    ASSERT_EQ(AssembleModule(request, in, choice.blocks, &module), kEncodeOk);
    WriteFile(dir / "m.trz", module);
    EXPECT_TRUE(VerifyModule(dir / "m.trz", dir / "old", "", pair.newData, dir / "x"));
  }
}

}  // namespace
