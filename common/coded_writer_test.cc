// The range coder (round trips of every kind of bit, the bytes it reads,
// its prices) and the coded block encoder's faults and reach.
#include "common/coded_writer.h"

#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/coded_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the bytes of `data` unscrambled with `key`, 0 past the end,
// counting every byte asked for.
struct Source {
  const Bytes* data;
  uint8_t key;
  size_t read = 0;
  static uint8_t Next(void* context) {
    Source& s = *static_cast<Source*>(context);
    size_t at = s.read++;
    return at < s.data->size() ? static_cast<uint8_t>((*s.data)[at] ^ s.key) : 0;
  }
};

// One coded symbol: a modelled bit in one of eight contexts, direct bits
// or a tree value.
struct Symbol {
  int type;  // 0 bit, 1 direct, 2 tree
  int context;
  int count;
  uint32_t value;
};

std::vector<Symbol> RandomSymbols(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Symbol> out;
  // Skewed bits make long runs of one value, where the range shrinks least
  // and carries travel furthest.
  int skew = static_cast<int>(rng() % 64) + 1;
  for (int i = 0; i < n; ++i) {
    Symbol s = {static_cast<int>(rng() % 3), static_cast<int>(rng() % 8), 0, 0};
    if (s.type == 0) s.value = rng() % 64 < static_cast<uint32_t>(skew) ? 1 : 0;
    if (s.type == 1) s.count = static_cast<int>(rng() % 33);
    if (s.type == 2) s.count = static_cast<int>(rng() % 8) + 1;
    if (s.type != 0)
      s.value = s.count == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - s.count);
    out.push_back(s);
  }
  return out;
}

Bytes EncodeSymbols(const std::vector<Symbol>& symbols, uint8_t key) {
  Prob bits[8], trees[8][256];
  InitProbs(bits, 8);
  InitProbs(&trees[0][0], 8 * 256);
  RangeEncoder measure(nullptr, 0, key);
  Bytes out(symbols.size() * 5 + 8);
  RangeEncoder coder(out.data(), static_cast<uint32_t>(out.size()), key);
  for (RangeEncoder* e : {&measure, &coder}) {
    InitProbs(bits, 8);
    InitProbs(&trees[0][0], 8 * 256);
    for (const Symbol& s : symbols) {
      if (s.type == 0) e->EncodeBit(&bits[s.context], s.value);
      if (s.type == 1) e->EncodeDirect(s.value, s.count);
      if (s.type == 2) e->EncodeTree(trees[s.context], s.count, s.value);
    }
  }
  EXPECT_EQ(measure.Finish(), coder.Finish());
  EXPECT_FALSE(coder.overflowed());
  out.resize(coder.length());
  return out;
}

TEST(RangeCoder, RandomStreamsDecodeAsCodedAndReadExactlyTheirBytes) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    uint8_t key = seed % 2 ? 0 : static_cast<uint8_t>(seed * 37);
    std::vector<Symbol> symbols = RandomSymbols(seed, static_cast<int>(seed * 13 % 3000));
    Bytes stream = EncodeSymbols(symbols, key);
    Source source = {&stream, key};
    RangeDecoder decoder;
    decoder.Start(Source::Next, &source);
    Prob bits[8], trees[8][256];
    InitProbs(bits, 8);
    InitProbs(&trees[0][0], 8 * 256);
    for (const Symbol& s : symbols) {
      uint32_t got = s.type == 0   ? decoder.DecodeBit(&bits[s.context])
                     : s.type == 1 ? decoder.DecodeDirect(s.count)
                                   : decoder.DecodeTree(trees[s.context], s.count);
      ASSERT_EQ(got, s.value);
    }
    // The decoder never needs a byte the encoder did not write.
    EXPECT_EQ(source.read, stream.size());
  }
}

TEST(RangeCoder, LongRunsOfOneBitCostLittle) {
  std::vector<Symbol> zeros(100000, Symbol{0, 0, 0, 0});
  // 1/16 moves reach about 15/32768 for the rare bit: 100000 bits of the
  // likely value take under 0.001 bits each.
  EXPECT_LT(EncodeSymbols(zeros, 0).size(), 32u);
}

TEST(RangeCoder, PricesFollowTheLogarithmToASixteenthOfABit) {
  for (uint32_t p = 16; p < kProbOne; p += 16) {
    SCOPED_TRACE(p);
    double exact0 = -log2((p + 8.0) / kProbOne) * 16;
    EXPECT_NEAR(BitPrice(static_cast<Prob>(p + 8), 0), exact0, 1.01);
    double exact1 = -log2((kProbOne - p - 8.0) / kProbOne) * 16;
    EXPECT_NEAR(BitPrice(static_cast<Prob>(p), 1), exact1, 1.01 + 16 * log2((kProbOne - p) / (kProbOne - p - 16.0)));
  }
  EXPECT_EQ(BitPrice(kProbHalf, 0), 16u);
  EXPECT_EQ(BitPrice(kProbHalf, 1), 16u);
}

struct Encoded {
  EncodeResult result;
  uint32_t length;
  uint32_t plain;  // bytes of the literal stream
};

Encoded EncodeBlocks(const Bytes& oldData, const Bytes& newData, uint16_t blockSize,
                     const std::vector<PatchBlock>& blocks) {
  PatchInput in = {oldData.data(), static_cast<uint32_t>(oldData.size()), newData.data(),
                   static_cast<uint32_t>(newData.size()), blockSize};
  RangeEncoder coder(nullptr, 0, 0);
  ByteWriter literals(nullptr, 0);
  EncodeResult result = EncodeCodedPatch(
      in, blocks.data(), static_cast<uint32_t>(blocks.size()), 0, &coder, &literals);
  return {result, coder.Finish(), literals.length()};
}

TEST(CodedWriter, RefusesWhatTheDecoderCouldNotRebuild) {
  const Bytes oldData = {'A', 'B', 'C', 'D', 'E', 'F'};
  const struct {
    const char* name;
    Bytes newData;
    std::vector<PatchBlock> blocks;
    EncodeResult result;
  } cases[] = {
      {"copy that differs", {'A', 'X'}, {{kCopy, 0}}, kEncodeMismatch},
      {"seek copy that differs", {'A', 'B'}, {{kSeekCopy, 3}}, kEncodeMismatch},
      {"copy past OLD", {'E', 'F', 'G', 'H'}, {{kSeekCopy, 4}, {kCopy, 0}}, kEncodeOldOverrun},
      {"seek past OLD", {'A'}, {{kSeekCopy, 0x7FFFFFFF}}, kEncodeOldOverrun},
      {"too few blocks", {'A', 'B', 'C'}, {{kCopy, 0}}, kEncodeTooFewBlocks},
      {"merge into the tail", {'E', 'F', 'x', 'y'}, {{kSeekCopy, 4}, {kMerge, 0}}, kEncodeOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeBlocks(oldData, c.newData, 2, c.blocks).result, c.result);
  }
}

TEST(CodedWriter, SeeksBeyondSixteenMebibytesAndCodesNearSeeksShorter) {
  Bytes oldData((1u << 24) + 64, 'o');
  oldData[(1u << 24) + 8] = 'z';
  Encoded far = EncodeBlocks(oldData, {'z'}, 4, {{kSeekCopy, (1u << 24) + 8}});
  EXPECT_EQ(far.result, kEncodeOk);
  oldData[8] = 'z';
  Encoded near = EncodeBlocks(oldData, {'z'}, 4, {{kSeekCopy, 8}});
  EXPECT_EQ(near.result, kEncodeOk);
  EXPECT_LT(near.length, far.length);
}

TEST(CodedWriter, LiteralBlocksThatWouldNotShrinkArePlain) {
  Bytes noise(4096), text(4096, 'a');
  std::mt19937 rng(1);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < text.size(); i += 7) text[i] = 'b';
  Encoded plain = EncodeBlocks({}, noise, 1024, std::vector<PatchBlock>(4, {kLiteral, 0}));
  EXPECT_EQ(plain.plain, 4096u);
  EXPECT_LT(plain.length, 16u);
  Encoded coded = EncodeBlocks({}, text, 1024, std::vector<PatchBlock>(4, {kLiteral, 0}));
  EXPECT_EQ(coded.plain, 0u);
  EXPECT_LT(coded.length, 1024u);
}

// In relinked code the bytes of a changed field change together: where a
// second difference follows the first, the first one's value is its
// context, so a pair of equal differences costs less than a pair drawn
// apart from the same values.
TEST(CodedWriter, ADifferenceAfterADifferenceTakesItsValueAsContext) {
  std::mt19937 rng(7);
  Bytes oldData(16 * 512);
  for (uint8_t& b : oldData) b = static_cast<uint8_t>(rng());
  Bytes same = oldData, apart = oldData;
  for (size_t at = 4; at < oldData.size(); at += 16) {
    uint8_t first = static_cast<uint8_t>(0x10 + 0x20 * (rng() % 8));
    uint8_t other = static_cast<uint8_t>(0x10 + 0x20 * (rng() % 8));
    same[at] = apart[at] = static_cast<uint8_t>(oldData[at] + first);
    same[at + 1] = static_cast<uint8_t>(oldData[at + 1] + first);
    apart[at + 1] = static_cast<uint8_t>(oldData[at + 1] + other);
  }
  std::vector<PatchBlock> merges(512, {kMerge, 0});
  Encoded pairs = EncodeBlocks(oldData, same, 16, merges);
  Encoded independent = EncodeBlocks(oldData, apart, 16, merges);
  ASSERT_EQ(pairs.result, kEncodeOk);
  ASSERT_EQ(independent.result, kEncodeOk);
  // The second differences cost about 3 bits apart and almost none paired.
  EXPECT_LT(pairs.length * 10, independent.length * 8);
}

}  // namespace

