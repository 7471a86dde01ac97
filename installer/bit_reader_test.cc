// The bit reader: bit order, unscrambling, what it loads from the stream,
// exhaustion, and the round trip with the module writer's bit writer.
#include "installer/bit_reader.h"

#include <stdint.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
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
  uint32_t position() const {
    uint32_t here = 0xFFFFFFFFu;
    FileTell(file_, &here);
    return here;
  }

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
  StreamFile s({0x96, 0x01});
  ASSERT_TRUE(s.get());
  BitReader r(s.get(), 2, 0);
  EXPECT_EQ(Bits(r, 4), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(r.NextByte(), 0x19);
  EXPECT_FALSE(r.exhausted());
}

TEST(BitReader, FirstAndSixteenthBitOfTwoBytes) {
  StreamFile s({0x01, 0x80});
  BitReader r(s.get(), 2, 0);
  std::vector<int> expected(16, 0);
  expected[0] = expected[15] = 1;
  EXPECT_EQ(Bits(r, 16), expected);
  EXPECT_FALSE(r.exhausted());
}

TEST(BitReader, ByteAfterThreeBitsSpansTwoStoredBytes) {
  StreamFile s({0xA5, 0x3C});
  BitReader r(s.get(), 2, 0);
  EXPECT_EQ(Bits(r, 3), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(r.NextByte(), (0xA5 >> 3) | ((0x3C & 7) << 5));
  EXPECT_EQ(Bits(r, 5), (std::vector<int>{1, 1, 1, 0, 0}));
}

TEST(BitReader, ReadBytesFillsLowBytesOfALittleEndianValue) {
  StreamFile s({0x11, 0x22, 0x33, 0x44});
  BitReader r(s.get(), 4, 0);
  uint8_t value[4] = {0, 0, 0, 0};
  r.ReadBytes(value, 3);
  EXPECT_EQ(LoadLe32(value), 0x11u + 256u * 0x22 + 65536u * 0x33);
  EXPECT_EQ(value[3], 0);
  EXPECT_EQ(r.NextByte(), 0x44);
}

TEST(BitReader, KeyByteUnscramblesEveryByte) {
  // Only the low 8 bits of the key count.
  for (uint32_t key : {0x5Au, 0x15Au, 0xFFu}) {
    SCOPED_TRACE(key);
    StreamFile s({0x00, 0xFF, 0x96});
    BitReader r(s.get(), 3, key);
    uint8_t k = static_cast<uint8_t>(key);
    EXPECT_EQ(r.NextByte(), 0x00 ^ k);
    EXPECT_EQ(r.NextByte(), 0xFF ^ k);
    EXPECT_EQ(r.NextBit(), (0x96 ^ k) & 1);
  }
}

TEST(BitReader, LengthZeroLoadsAndConsumesNothing) {
  StreamFile s(ToBytes("ABC"), 1);
  BitReader r(s.get(), 0, 0);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(s.position(), 1u);
  EXPECT_FALSE(r.exhausted());
  EXPECT_EQ(r.NextBit(), 0);
  EXPECT_TRUE(r.exhausted());
  EXPECT_EQ(FileReadChar(s.get()), 'B');
}

TEST(BitReader, LoadsStatedLengthFromCurrentPositionAndStopsThere) {
  StreamFile s({0xAA, 0xFF, 0x0F, 0xBB}, 1);
  BitReader r(s.get(), 2, 0);
  EXPECT_EQ(r.length(), 2u);
  EXPECT_EQ(s.position(), 3u);
  EXPECT_EQ(r.NextByte(), 0xFF);
  EXPECT_EQ(r.NextByte(), 0x0F);
  EXPECT_FALSE(r.exhausted());
  EXPECT_EQ(FileReadChar(s.get()), 0xBB);
}

// Returns the process's virtual memory size in KiB, or -1.
long VirtualKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::atol(line.c_str() + 7);
  return -1;
}

TEST(BitReader, StatedLengthBeyondTheFileLoadsOnlyWhatIsThere) {
  StreamFile s({0x00, 0x00, 0xFF, 0xFF, 0xFF}, 2);
  long before = VirtualKiB();
  ASSERT_GT(before, 0);
  BitReader r(s.get(), 0xFFFFFFFFu, 0);
  EXPECT_LT(VirtualKiB() - before, 1L << 20) << "a 4 GiB buffer was allocated";
  EXPECT_EQ(r.length(), 3u);
  EXPECT_EQ(s.position(), 5u);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(r.NextBit(), 1) << "bit " << i;
  EXPECT_FALSE(r.exhausted());
  EXPECT_EQ(r.NextBit(), 0);
  EXPECT_TRUE(r.exhausted());
}

TEST(BitReader, PastTheLoadedBytesGivesZerosAndStaysExhausted) {
  StreamFile s({0xFF, 0xFF});
  BitReader r(s.get(), 1, 0x0F);
  EXPECT_EQ(r.NextByte(), 0xF0);
  EXPECT_FALSE(r.exhausted());
  EXPECT_EQ(r.NextBit(), 0);
  EXPECT_TRUE(r.exhausted());
  EXPECT_EQ(r.NextByte(), 0);
  uint8_t value[3] = {9, 9, 9};
  r.ReadBytes(value, 3);
  EXPECT_EQ(value[0] | value[1] | value[2], 0);
  EXPECT_TRUE(r.exhausted());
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
      int got = items[i] >= 0x100 ? 0x100 + r.NextByte() : r.NextBit();
      ASSERT_EQ(got, items[i]) << "item " << i;
    }
    EXPECT_FALSE(r.exhausted());
  }
}

}  // namespace
