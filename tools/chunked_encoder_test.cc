// ChunkedEncode: spliced paths encode to the cost they claim and rebuild
// NEW, stay close to the single-threaded beam, and survive chunks whose
// paths never meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support.h"
#include "tools/block_search.h"
#include "tools/chunked_encoder.h"
#include "tools/module_file.h"
#include "tools/quick_estimate.h"
#include "tools/test_pairs.h"

namespace {

// Small chunks, so that test inputs are cut into several.
ChunkSettings SmallChunks(unsigned threads, uint32_t overlap) {
  ChunkSettings c;
  c.threads = threads;
  c.overlapBlocks = overlap;
  c.minChunkBlocks = 256;
  return c;
}

void ExpectRebuildsNew(const Bytes& oldData, const Bytes& newData, const PatchInput& in,
                       const BlockChoice& choice) {
  ASSERT_EQ(BlocksBits(in, choice.blocks), choice.cost);
  ASSERT_EQ(MeasureBody(in, choice.blocks), BodyBytes(choice.cost));
  ScratchDir dir;
  WriteFile(dir / "old", oldData);
  ModuleRequest request;
  request.producer = "test";
  request.oldName = request.newName = "A.BIN";
  ByteVector module;
  ASSERT_EQ(AssembleModule(request, in, choice.blocks, &module), kEncodeOk);
  WriteFile(dir / "m.trz", module);
  EXPECT_TRUE(VerifyModule(dir / "m.trz", dir / "old", "", newData, dir / "x"));
}

TEST(ChunkedEncode, SplicesIntoValidBlocksCloseToTheSingleThreadedBeam) {
  struct Case {
    uint32_t seed, size, blockSize;
    unsigned threads;
  };
  for (const Case& c : {Case{1, 60000, 4, 4}, Case{2, 120000, 8, 7}, Case{3, 120000, 16, 3},
                        Case{4, 200000, 12, 8}}) {
    TestPair pair = MakeTestPair(c.seed, c.size);
    OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                   static_cast<uint32_t>(pair.oldData.size() - 1));
    PatchInput in = InputOf(pair.oldData, pair.newData, c.blockSize);
    BeamSettings beam = FullBeam(false);
    BlockChoice single = BeamEncode(in, index, beam);
    ChunkReport report;
    BlockChoice chunked = ChunkedEncode(in, index, beam, SmallChunks(c.threads, 64), &report);
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    EXPECT_EQ(report.chunks, c.threads);
    EXPECT_EQ(chunked.blockSize, c.blockSize);
    ExpectRebuildsNew(pair.oldData, pair.newData, in, chunked);
    EXPECT_LE(chunked.cost, single.cost + single.cost / 500);
  }
}

TEST(ChunkedEncode, ChunksCutByTheWorkOutOfStepStayValid) {
  // Most pieces in step: the chunks crowd into the few that are not (the
  // last eight, or one in the middle, fewer blocks than the chunks' least),
  // and the refinement cuts the long chunks into parts of their own.
  TestPair pair = MakeTestPair(5, 200000);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1));
  PatchInput in = InputOf(pair.oldData, pair.newData, 8);
  BeamSettings beam = FullBeam(false);
  BlockChoice single = BeamEncode(in, index, beam);
  const size_t pieces = in.newSize / kInStepPiece;
  struct Case {
    size_t first, count;  // the pieces out of step
  };
  for (const Case& c : {Case{pieces - 8, 8}, Case{pieces / 2, 1}}) {
    ChunkSettings chunking = SmallChunks(6, 64);
    chunking.maxRefineBlocks = 1024;
    chunking.inStep.assign(pieces, 1);
    std::fill_n(chunking.inStep.begin() + c.first, c.count, 0);
    ChunkReport report;
    BlockChoice chunked = ChunkedEncode(in, index, beam, chunking, &report);
    SCOPED_TRACE("pieces out of step from " + std::to_string(c.first));
    EXPECT_EQ(report.chunks, 6u);
    ExpectRebuildsNew(pair.oldData, pair.newData, in, chunked);
    EXPECT_LE(chunked.cost, single.cost + single.cost / 500);
  }
}

TEST(ChunkedEncode, BeamsAgainWherePathsNeverMeet) {
  // No overlap: no chunk's path can meet the one before, so each is beamed
  // again from the true position and the refinement runs on the whole.
  TestPair pair = MakeTestPair(6, 80000);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1));
  PatchInput in = InputOf(pair.oldData, pair.newData, 8);
  BeamSettings beam = FullBeam(false);
  BlockChoice single = BeamEncode(in, index, beam);
  ChunkReport report;
  BlockChoice chunked = ChunkedEncode(in, index, beam, SmallChunks(5, 0), &report);
  EXPECT_EQ(report.chunks, 5u);
  EXPECT_EQ(report.fallbacks, 5u);  // four beams, one refinement
  ExpectRebuildsNew(pair.oldData, pair.newData, in, chunked);
  EXPECT_LE(chunked.cost, single.cost + single.cost / 500);
}

TEST(ChunkedEncode, JoinsPathsThroughLiteralRunsAndSeeks) {
  // NEW is noise found nowhere in OLD, with stretches of OLD from far
  // apart: in the noise each chunk's path stands wherever it started.
  std::mt19937 rng(9);
  Bytes oldData(300000), newData;
  for (uint8_t& b : oldData) b = static_cast<uint8_t>(rng());
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i < 4000; ++i) newData.push_back(static_cast<uint8_t>(rng()));
    uint32_t from = rng() % (oldData.size() - 3000);
    newData.insert(newData.end(), oldData.begin() + from, oldData.begin() + from + 64 + rng() % 2000);
  }
  OldIndex index(oldData.data(), static_cast<uint32_t>(oldData.size()),
                 static_cast<uint32_t>(oldData.size() - 1));
  for (uint32_t blockSize : {16u, 48u}) {
    PatchInput in = InputOf(oldData, newData, blockSize);
    BeamSettings beam = FullBeam(false);
    BlockChoice single = BeamEncode(in, index, beam);
    BlockChoice chunked = ChunkedEncode(in, index, beam, SmallChunks(6, 32));
    ExpectRebuildsNew(oldData, newData, in, chunked);
    EXPECT_LE(chunked.cost, single.cost + single.cost / 500) << "block size " << blockSize;
  }
}

TEST(ChunkedEncode, SmallInputsTakeTheSingleThreadedBeam) {
  TestPair pair = MakeTestPair(7, 3000);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1));
  PatchInput in = InputOf(pair.oldData, pair.newData, 8);
  ChunkReport report;
  BlockChoice chunked = ChunkedEncode(in, index, FullBeam(false), SmallChunks(8, 64), &report);
  EXPECT_EQ(report.chunks, 1u);
  EXPECT_EQ(chunked.cost, BeamEncode(in, index, FullBeam(false)).cost);
}

}  // namespace
