// The encoder in process: the exact optimiser against exhaustive search,
// the beam against the exact optimiser, and modules that the installer's
// decoder must turn back into NEW.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "common/module_format.h"
#include "tests/support.h"
#include "tools/block_search.h"
#include "tools/module_file.h"
#include "tools/quick_estimate.h"
#include "tools/test_pairs.h"

namespace {

// The least cost over every sequence of block choices, by trying them all.
uint64_t ExhaustiveCost(const PatchInput& in) {
  uint32_t count = BlockCount(in.newSize, in.blockSize);
  // go(b, pos) is the least cost of blocks b to the last when OLD is next read at pos. Nothing is
  // remembered between calls, so the work grows exponentially with the block count and suits tiny
  // inputs only.
  std::function<uint64_t(uint32_t, uint32_t)> go = [&](uint32_t b, uint32_t pos) {
    if (b == count) return uint64_t{0};
    uint32_t start = b * in.blockSize;
    uint32_t len = BlockLength(in, b);
    const uint8_t* t = in.newData + start;
    // A Literal is possible for every block and leaves the OLD position where it was.
    uint64_t best = LiteralBits(in.costs, len) + go(b + 1, pos);
    // A read in step must fit in OLD and moves the position on by len. It costs a Copy when all
    // bytes agree, otherwise a Merge priced by the number that differ.
    if (pos + len <= in.oldSize) {
      uint32_t miss = 0;
      for (uint32_t i = 0; i < len; ++i) miss += in.oldData[pos + i] != t[i];
      uint64_t read = miss ? MergeBits(in.costs, len, miss) : CopyBits(in.costs);
      best = std::min(best, read + go(b + 1, pos + len));
    }
    // A seek may go to any place where the whole block matches; the next read then starts just
    // behind it, at q + len.
    for (uint32_t q = 0; q + len <= in.oldSize; ++q)
      if (std::equal(t, t + len, in.oldData + q))
        best = std::min(best, SeekCopyBits(in.costs, pos, q) + go(b + 1, q + len));
    return best;
  };
  return go(0, 0);
}

TEST(ExactCost, EqualsExhaustiveSearchAndItsBlocksEncodeToIt) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // OLD has 0 to 8 bytes and NEW 0 to 9, so empty inputs occur too. Byte values are limited to
    // 0, 1 and 2 to make matches, and so competing choices, frequent.
    Bytes oldData(rng() % 9), newData(rng() % 10);
    for (uint8_t& b : oldData) b = static_cast<uint8_t>(rng() % 3);
    for (uint8_t& b : newData) b = static_cast<uint8_t>(rng() % 3);
    PatchInput in = InputOf(oldData, newData, 1 + rng() % 4);
    std::vector<PatchBlock> blocks;
    uint64_t cost = ExactCost(in, &blocks);
    ASSERT_EQ(cost, ExhaustiveCost(in)) << "round " << round;
    // Without a block list ExactCost skips recording its path, which must not change the cost.
    EXPECT_EQ(ExactCost(in, nullptr), cost);
    // Measuring the returned blocks checks the walk back through the recorded arrivals, not just
    // the sum.
    EXPECT_EQ(MeasureBody(in, blocks), BodyBytes(cost));
  }
}

// Over the whole of NEW the cost-only estimate is the beam's own cost; a
// sample is made of whole blocks of every grid size and stays inside NEW.
TEST(QuickEstimate, MatchesTheBeamAndSamplesWholeBlocks) {
  TestPair pair = MakeTestPair(5, 60000);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1));
  PatchInput in = InputOf(pair.oldData, pair.newData, 1);
  BeamSettings quick;
  quick.width = 4;
  quick.seekCandidates = 3;
  quick.lookahead = 128;
  for (uint32_t blockSize : {1u, 4u, 12u, 96u, 1024u}) {
    in.blockSize = static_cast<uint16_t>(blockSize);
    for (BeamSettings settings : {quick, FullBeam(false), FullBeam(true)}) {
      settings.refineRadius = 0;  // the estimate is of the beam alone
      settings.seekUnlessAgreeing = 0;
      // The stretch from 0 to newSize covers every block, so the two costs must be equal, not
      // merely close.
      EXPECT_EQ(EstimateCost(in, index, settings, {0, in.newSize}),
                BeamEncode(in, index, settings).cost)
          << "block size " << blockSize;
    }
  }
  for (uint32_t newSize : {0u, 1000u, 5000000u, 11120788u}) {
    std::vector<Stretch> sample = SampleStretches(newSize, 0.3);
    uint64_t covered = 0;
    for (size_t k = 0; k < sample.size(); ++k) {
      // A stretch must not be empty, except that an empty NEW may give the stretch 0 to 0: the
      // added 1 then lets begin equal end.
      EXPECT_LT(sample[k].begin, sample[k].end + (newSize == 0));
      EXPECT_LE(sample[k].end, newSize);
      // Stretches are in order and may touch but not overlap, so `covered` counts no byte twice.
      EXPECT_TRUE(k == 0 || sample[k].begin >= sample[k - 1].end);
      // The least common multiple of these sizes is 3072, so each begin, and each end short of
      // newSize, must be a multiple of 3072.
      for (uint32_t blockSize : {4u, 6u, 12u, 24u, 96u, 768u, 1024u}) {
        EXPECT_EQ(sample[k].begin % blockSize, 0u);
        EXPECT_TRUE(sample[k].end == newSize || sample[k].end % blockSize == 0);
      }
      covered += sample[k].end - sample[k].begin;
    }
    // The two small sizes must be covered completely. For 5000000 bytes and a share of 0.3,
    // between 1450000 and 2000000 bytes must be covered.
    if (newSize >= 5000000u) {
      EXPECT_GE(covered, newSize * 0.29);
      EXPECT_LE(covered, newSize * 0.4);
    } else {
      EXPECT_EQ(covered, newSize);
    }
  }
}

// The beam never beats the optimum and encodes to what it claims, at every
// block size class; the module of its best block size is within 2 % of the
// module of the exact optimum (header and the tool's usual texts included).
TEST(BeamEncode, ComesWithinTwoPercentOfTheExactOptimum) {
  // The producer text, and "APP.EXE" twice.
  const uint64_t kHeaderAndTexts = 128 + sizeof("trzdiff " TRZ_VERSION_TEXT) - 1 + 7 + 7;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    // The inputs grow from 2000 bytes for seed 1 to 3200 for seed 4; they stay small because the
    // exact program visits every OLD position for every block.
    TestPair pair = MakeTestPair(seed, 1600 + 400 * seed);
    OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                   static_cast<uint32_t>(pair.oldData.size() - 1));
    PatchInput in = InputOf(pair.oldData, pair.newData, 1);
    // Each minimum is taken over all block sizes on its own, so the beam may have its best result
    // at another size than the optimum.
    uint64_t bestExact = UINT64_MAX, bestBeam = UINT64_MAX;
    for (uint32_t blockSize : {1u, 3u, 8u, 12u, 16u, 32u, 64u, 256u, 1024u}) {
      in.blockSize = static_cast<uint16_t>(blockSize);
      uint64_t exact = ExactCost(in, nullptr);
      bestExact = std::min(bestExact, exact);
      for (bool best : {false, true}) {
        BlockChoice beam = BeamEncode(in, index, FullBeam(best));
        EXPECT_EQ(MeasureBody(in, beam.blocks), BodyBytes(beam.cost));
        // This holds size by size: a beam cost below the exact one would mean that one of the two
        // prices a choice wrongly or allows an invalid one.
        EXPECT_GE(beam.cost, exact) << "seed " << seed << ", block size " << blockSize;
        // The default settings are held to the checks above, but only the `best` settings count
        // towards the two percent.
        if (best) bestBeam = std::min(bestBeam, beam.cost);
      }
    }
    // Multiplying before dividing keeps the integer bound tight: an exact total of 1050 bytes
    // allows 1071.
    EXPECT_LE(BodyBytes(bestBeam) + kHeaderAndTexts,
              (BodyBytes(bestExact) + kHeaderAndTexts) * 102 / 100)
        << "seed " << seed;
  }
}

// Paths of more blocks of one kind than one step of the beam's arena
// holds, on one state and on many: a Copy of all OLD, all Literals.
TEST(BeamEncode, RunsLongerThanOneArenaStep) {
  const uint32_t kSize = 150000;
  std::mt19937 rng(11);
  // The single 0 byte of `zero` matches nothing in `ones`, so no block can be a Copy or a seek;
  // `random` against itself agrees at every step.
  Bytes random(kSize), zero(1, 0), ones(kSize, 0xFF);
  for (uint8_t& x : random) x = static_cast<uint8_t>(rng());
  struct Case {
    const Bytes* oldData;
    const Bytes* newData;
    int width;
    BlockKind kind;
    uint64_t bitsPerBlock;
  } cases[] = {{&random, &random, 1, kCopy, CopyBits(BlockCosts{})},
               {&random, &random, 16, kCopy, CopyBits(BlockCosts{})},
               {&zero, &ones, 1, kLiteral, LiteralBits(BlockCosts{}, 1)},
               {&zero, &ones, 16, kLiteral, LiteralBits(BlockCosts{}, 1)}};
  for (const Case& c : cases) {
    OldIndex index(c.oldData->data(), static_cast<uint32_t>(c.oldData->size()),
                   static_cast<uint32_t>(c.oldData->size() - 1));
    // A block size of 1 turns the 150000 bytes into as many blocks, all expected to be of one
    // kind.
    PatchInput in = InputOf(*c.oldData, *c.newData, 1);
    BeamSettings settings = FullBeam(false);
    settings.width = c.width;
    // Refinement is off so that the result comes from the beam's own path at the given width.
    settings.refineRadius = 0;
    BlockChoice beam = BeamEncode(in, index, settings);
    ASSERT_EQ(beam.blocks.size(), kSize);
    EXPECT_EQ(beam.cost, c.bitsPerBlock * kSize) << "width " << c.width;
    EXPECT_EQ(MeasureBody(in, beam.blocks), BodyBytes(beam.cost));
    EXPECT_TRUE(std::all_of(beam.blocks.begin(), beam.blocks.end(),
                            [&](const PatchBlock& b) { return b.kind == c.kind; }))
        << "width " << c.width;
  }
}

TEST(SearchBlocks, PicksNoWorseThanAnyFixedSize) {
  TestPair pair = MakeTestPair(3, 6000);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1));
  PatchInput in = InputOf(pair.oldData, pair.newData, 1);
  SearchSettings settings;
  settings.threads = 4;
  BlockChoice chosen = SearchBlocks(in, index, settings);
  // Only `best` changes between the two searches; the thread count stays at 4.
  settings.best = true;
  BlockChoice best = SearchBlocks(in, index, settings);
  EXPECT_LE(best.cost, chosen.cost);
  for (uint32_t size : {8u, 16u, 32u, 64u, 128u}) {
    in.blockSize = static_cast<uint16_t>(size);
    EXPECT_LE(best.cost, BeamEncode(in, index, FullBeam(true)).cost) << size;
  }
}

TEST(VerifyModule, AcceptsTheModuleAndRejectsAnyDamage) {
  ScratchDir dir;
  TestPair pair = MakeTestPair(5, 5000);
  // VerifyModule takes the module and OLD as files but NEW as bytes in memory, so OLD has to be
  // written out first.
  WriteFile(dir / "old", pair.oldData);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1));
  PatchInput in = InputOf(pair.oldData, pair.newData, 16);
  BlockChoice choice = BeamEncode(in, index, FullBeam(false));
  ModuleRequest request;
  request.producer = "test";
  request.oldName = request.newName = "A.BIN";
  request.password = "secret";
  request.scramble = true;
  ByteVector module;
  ASSERT_EQ(AssembleModule(request, in, choice.blocks, &module), kEncodeOk);
  WriteFile(dir / "m.trz", module);
  EXPECT_TRUE(VerifyModule(dir / "m.trz", dir / "old", "secret", pair.newData, dir / "x"));
  // An accepted module must leave nothing behind at the output path.
  EXPECT_FALSE(Exists(dir / "x"));
  EXPECT_FALSE(VerifyModule(dir / "m.trz", dir / "old", "wrong", pair.newData, dir / "x"));
  ByteVector damaged = module;
  // Flipping one bit of the last byte keeps the size, so the damage must be noticed from the
  // content.
  damaged.back() ^= 1;
  WriteFile(dir / "d.trz", damaged);
  EXPECT_FALSE(VerifyModule(dir / "d.trz", dir / "old", "secret", pair.newData, dir / "x"));
  // Starting again from the intact module makes the missing last byte the only damage.
  damaged = module;
  damaged.resize(damaged.size() - 1);
  WriteFile(dir / "d.trz", damaged);
  EXPECT_FALSE(VerifyModule(dir / "d.trz", dir / "old", "secret", pair.newData, dir / "x"));
}

}  // namespace
