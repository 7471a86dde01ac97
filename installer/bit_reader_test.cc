// The bit reader: bit order, unscrambling, what it reads of the stream,
// exhaustion, refills and runs of zero pairs against the whole stream read
// at once, and the round trip with the module writer's bit writer.
#include "installer/bit_reader.h"

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_writer.h"
#include "platform/platform.h"
#include "tests/support.h"

namespace {

// A scratch file holding `data`, open for reading at `position`.
class StreamFile {
 public:
  explicit StreamFile(const Bytes& data, uint32_t position = 0) {
    WriteFile(dir_ / "stream", data);
    file_ = FileOpenRead((dir_ / "stream").c_str());
    if (file_) FileSeek(file_, position);
  }
  ~StreamFile() { FileClose(file_); }
  PlatformFile* get() const { return file_; }

 private:
  ScratchDir dir_;
  PlatformFile* file_ = nullptr;
};

std::vector<int> Bits(BitReader& reader, int count) {
  std::vector<int> bits;
  for (int i = 0; i < count; ++i) bits.push_back(reader.NextBit());
  return bits;
}

TEST(BitReader, BitsLeastSignificantFirstAcrossBytes) {
  StreamFile s({0x96, 0x01, 0x80});
  ASSERT_TRUE(s.get());
  BitReader r(s.get(), 3, 0);
  EXPECT_EQ(Bits(r, 4), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(r.ReadBits(8), 0x19u);
  EXPECT_EQ(Bits(r, 12), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(r.exhausted());
}

TEST(BitReader, TwentyFourBitsAreALittleEndianValue) {
  StreamFile s({0xA5, 0x11, 0x22, 0x33, 0x44});
  BitReader r(s.get(), 5, 0);
  EXPECT_EQ(Bits(r, 3), (std::vector<int>{1, 0, 1}));
  // From bit 3 on: the rest of 0xA5, then 0x11, 0x22 and three bits of 0x33.
  uint32_t all = 0xA5u | 0x11u << 8 | 0x22u << 16 | 0x33u << 24;
  EXPECT_EQ(r.ReadBits(24), (all >> 3) & 0xFFFFFFu);
  EXPECT_EQ(r.ReadBits(5), 0x33u >> 3);
  EXPECT_EQ(r.ReadBits(8), 0x44u);
  EXPECT_FALSE(r.exhausted());
}

TEST(BitReader, KeyByteUnscramblesEveryByte) {
  for (uint8_t key : {0x5A, 0xFF}) {
    SCOPED_TRACE(int(key));
    StreamFile s({0x00, 0xFF, 0x96});
    BitReader r(s.get(), 3, key);
    EXPECT_EQ(r.ReadBits(8), 0x00u ^ key);
    EXPECT_EQ(r.ReadBits(8), 0xFFu ^ key);
    EXPECT_EQ(r.NextBit(), (0x96 ^ key) & 1);
  }
}

TEST(BitReader, ReadsOnlyItsLengthFromTheCurrentPosition) {
  StreamFile s({0xAA, 0xFF, 0x0F, 0xBB}, 1);
  BitReader r(s.get(), 2, 0);
  EXPECT_EQ(r.ReadBits(16), 0x0FFFu);
  EXPECT_FALSE(r.exhausted());
  EXPECT_EQ(r.NextBit(), 0);
  EXPECT_TRUE(r.exhausted());
  EXPECT_EQ(FileReadChar(s.get()), 0xBB);
}

TEST(BitReader, PastTheEndGivesZerosAndStaysExhausted) {
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t position;
    int realBits;
  } cases[] = {
      {"length 0", 0, 1, 0},
      {"one byte", 1, 0, 8},
      {"stated length beyond the file", 0xFFFFFFFFu, 2, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFile s({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, c.position);
    BitReader r(s.get(), c.length, 0);
    for (int i = 0; i < c.realBits; ++i) ASSERT_EQ(r.NextBit(), 1) << "bit " << i;
    EXPECT_FALSE(r.exhausted());
    EXPECT_EQ(r.NextBit(), 0);
    EXPECT_TRUE(r.exhausted());
    EXPECT_EQ(r.ReadBits(24), 0u);
    EXPECT_TRUE(r.exhausted());
  }
}

TEST(BitReader, RefillsGiveTheSameBitsAsTheWholeStream) {
  // Far longer than the reader's buffer, read in pieces of every width, so
  // that reads straddle every refill boundary.
  std::mt19937 random(31);
  Bytes stream(100000);
  for (uint8_t& b : stream) b = static_cast<uint8_t>(random());
  for (uint8_t key : {0x00, 0xA7}) {
    SCOPED_TRACE(int(key));
    StreamFile s(stream);
    BitReader r(s.get(), static_cast<uint32_t>(stream.size()), key);
    uint64_t at = 0;
    while (at + 24 <= stream.size() * 8) {
      int width = 1 + static_cast<int>(random() % 24);
      uint32_t expected = 0;
      for (int i = 0; i < width; ++i, ++at) {
        uint8_t byte = stream[at / 8] ^ key;
        expected |= static_cast<uint32_t>((byte >> (at % 8)) & 1) << i;
      }
      ASSERT_EQ(r.ReadBits(width), expected) << "at bit " << at;
    }
    EXPECT_FALSE(r.exhausted());
  }
}

// Mostly zero bits with a one here and there (and the same inverted), taken
// alternately as runs of like pairs and as plain reads, against the whole
// stream: runs cross refills and odd positions, and stop at the stream's
// end unexhausted (the padding past it is zero, so neither kind runs on).
TEST(BitReader, PairRunsStopAtAnotherBitOrTheEnd) {
  for (bool ones : {false, true}) {
    SCOPED_TRACE(ones ? "pairs of ones" : "pairs of zeros");
    std::mt19937 random(8);
    Bytes stream(40000);
    for (uint8_t& b : stream) {
      b = random() % 16 == 0 ? static_cast<uint8_t>(1u << (random() % 8)) : 0;
      if (ones) b = static_cast<uint8_t>(~b);
    }
    stream.back() = ones ? 0xFF : 0;
    auto bit = [&](uint64_t at) { return (stream[at / 8] >> (at % 8)) & 1; };
    const int like = ones ? 1 : 0;
    StreamFile s(stream);
    BitReader r(s.get(), static_cast<uint32_t>(stream.size()), 0);
    const uint64_t end = stream.size() * 8;
    uint64_t at = 0;
    while (at < end) {
      uint32_t most = random() % 3 == 0 ? 0xFFFFFFFFu : random() % 40;
      uint32_t expected = 0;
      while (expected < most && at + 2 * expected + 1 < end &&
             bit(at + 2 * expected) == like && bit(at + 2 * expected + 1) == like)
        ++expected;
      ASSERT_EQ(r.SkipPairs(most, ones), expected) << "at bit " << at;
      at += 2 * expected;
      if (at < end) {
        ASSERT_EQ(r.NextBit(), bit(at)) << "at bit " << at;
        ++at;
      }
    }
    EXPECT_FALSE(r.exhausted());
    EXPECT_EQ(r.SkipPairs(5, false), 0u);
    EXPECT_EQ(r.SkipPairs(5, true), 0u);
    EXPECT_FALSE(r.exhausted());
  }
}

TEST(BitReader, ReadsBackWhatTheBitWriterWrote) {
  std::mt19937 random(77);
  for (uint8_t key : {0x00, 0x01, 0x80, 0xA7, 0xFF}) {
    SCOPED_TRACE(int(key));
    std::vector<int> items;  // 0 or 1: a bit; 0x100 + v: the byte v
    for (int i = 0; i < 997; ++i)
      items.push_back(random() % 4 == 0 ? 0x100 + static_cast<int>(random() & 0xFF)
                                        : static_cast<int>(random() & 1));
    BitWriter counter(nullptr, 0, key);
    for (int item : items)
      item >= 0x100 ? counter.PutByte(static_cast<uint8_t>(item)) : counter.PutBit(item);
    Bytes stream(counter.Finish());
    BitWriter writer(stream.data(), static_cast<uint32_t>(stream.size()), key);
    for (int item : items)
      item >= 0x100 ? writer.PutByte(static_cast<uint8_t>(item)) : writer.PutBit(item);
    ASSERT_EQ(writer.Finish(), stream.size());

    StreamFile s(stream);
    BitReader r(s.get(), static_cast<uint32_t>(stream.size()), key);
    for (size_t i = 0; i < items.size(); ++i) {
      int got = items[i] >= 0x100 ? 0x100 + static_cast<int>(r.ReadBits(8)) : r.NextBit();
      ASSERT_EQ(got, items[i]) << "item " << i;
    }
    EXPECT_FALSE(r.exhausted());
  }
}

}  // namespace
