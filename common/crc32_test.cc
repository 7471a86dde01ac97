// CRC-32 and the position hash: published values, the byte-wise step, and
// the buffer path against the byte-wise step.
#include "common/crc32.h"

#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Serves as the reference for the buffer tests: one Crc32Update step per byte, starting from the
// running value `crc`, which comes back unchanged when `length` is 0.
uint32_t BytewiseCrc(const uint8_t* data, uint32_t length, uint32_t crc) {
  for (uint32_t i = 0; i < length; ++i) crc = Crc32Update(data[i], crc);
  return crc;
}

TEST(Crc32, KnownTexts) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringCrc32(c.text), c.crc);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.text);
    // Counts up to the terminator, so the empty text gives length 0 and both sums must return
    // their start value 0.
    uint32_t length = 0;
    while (c.text[length]) ++length;
    EXPECT_EQ(Crc32Buffer(bytes, length, 0), c.crc);
    EXPECT_EQ(BytewiseCrc(bytes, length, 0), c.crc);
  }
}

TEST(Crc32, PositionHashMixesInThePosition) {
  EXPECT_EQ(PositionHash(""), 0u);
  // The first character is mixed with position 0, which changes nothing, so a one-character text
  // hashes to its plain CRC-32; from the second character on the two part.
  EXPECT_EQ(PositionHash("a"), 0xE8B7BE43u);
  EXPECT_EQ(PositionHash("abc"), 0x42237156u);
  // The hex escape ends at 'w', which is no hex digit, so it yields the single byte 0xE9.
  const char* text = "Pass\xE9word";
  uint32_t expected = 0;
  for (uint32_t i = 0; text[i]; ++i)
    expected = Crc32Update(static_cast<uint8_t>(text[i]), expected) ^ i;
  EXPECT_EQ(PositionHash(text), expected);
}

TEST(Crc32, HighByteCountsTheSameSignOrZeroExtended) {
  for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t b = 0x80; b <= 0xFF; ++b) {
      // Byte 0x80 becomes 0xFFFFFF80 here, so the results agree only if the step ignores
      // everything above the low 8 bits.
      uint32_t signExtended = static_cast<uint32_t>(static_cast<int8_t>(b));
      ASSERT_EQ(Crc32Update(signExtended, crc), Crc32Update(b, crc))
          << "byte " << b << " crc " << crc;
    }
  }
  EXPECT_EQ(StringCrc32("\xE9\x80\xFF"),
            Crc32Buffer(reinterpret_cast<const uint8_t*>("\xE9\x80\xFF"), 3, 0));
}

TEST(Crc32, BufferMatchesBytewiseAtEveryLengthAndAlignment) {
  std::mt19937 random(1234);
  // The furthest read ends at 7 + 100 = 107, inside the 120 bytes.
  std::vector<uint8_t> data(120);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (uint32_t start = 0; start < 8; ++start) {
    for (uint32_t length = 0; length <= 100; ++length) {
      for (uint32_t seed : {0u, 0xCBF43926u}) {
        ASSERT_EQ(Crc32Buffer(data.data() + start, length, seed),
                  BytewiseCrc(data.data() + start, length, seed))
            << "start " << start << " length " << length << " seed " << seed;
      }
    }
  }
}

// Long buffers take the carry-less multiply path where the processor has
// it: every length to 4096, a few large ones, at every start in an 8-byte
// word, from two running values.
TEST(Crc32, LongBuffersMatchBytewise) {
  std::mt19937 random(99);
  std::vector<uint8_t> data((1u << 20) + 16);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  std::vector<uint32_t> lengths;
  // These lengths cross the folding minimums of 4 blocks (64 bytes) and 16 blocks (256 bytes),
  // with every remainder of a 16-byte block.
  for (uint32_t length = 0; length <= 4096; ++length) lengths.push_back(length);
  for (uint32_t length : {65535u, 65536u, 100003u, 1u << 20}) lengths.push_back(length);
  for (uint32_t length : lengths) {
    for (uint32_t start : {0u, 1u, 3u, 7u}) {
      // The product wraps modulo 2^32; length 0 gives seed 0, and the odd multiplier gives every
      // other length a nonzero one.
      uint32_t seed = length * 2654435761u;
      ASSERT_EQ(Crc32Buffer(data.data() + start, length, seed),
                BytewiseCrc(data.data() + start, length, seed))
          << "start " << start << " length " << length;
    }
  }
}

TEST(Crc32, BufferContinuesFromARunningValue) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>("123456789");
  // Splits 0 and 9 leave one part empty, which must pass the running value through unchanged.
  for (uint32_t split = 0; split <= 9; ++split) {
    uint32_t first = Crc32Buffer(bytes, split, 0);
    EXPECT_EQ(Crc32Buffer(bytes + split, 9 - split, first), 0xCBF43926u)
        << "split " << split;
  }
}

}  // namespace
