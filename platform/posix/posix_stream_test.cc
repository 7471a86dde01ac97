// Tests of the POSIX file streams: reads and seeks against the file's bytes
// in and out of the buffered windows, files that change size, writes as the
// buffer grows, write failures, and FileCopyBytes.
#include "platform/platform.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "tests/support.h"

namespace {

// Byte i of a patterned file: not periodic at any power of two.
uint8_t PatternByte(uint64_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 11 ^ i / 977);
}

Bytes Patterned(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = PatternByte(i);
  return data;
}

// A random walk of seeks (near, inside the last windows, far, to the end),
// reads of every size from one byte to past both windows, and single
// bytes, each checked against the file: a large one, and small ones that
// are read whole (up to 64 KiB) or not, into windows of their own size.
void WalkAndCheck(uint32_t size, int steps) {
  ScratchDir dir;
  const Bytes data = Patterned(size);
  WriteFile(dir / "f", data);
  PlatformFile* file = FileOpenRead((dir / "f").c_str());
  ASSERT_NE(file, nullptr);
  std::mt19937 random(7);
  std::vector<uint8_t> buffer(700 * 1024);
  uint32_t position = 0;
  uint32_t previous = 0;  // a place read before, likely still in a window
  for (int step = 0; step < steps; ++step) {
    uint32_t choice = random() % 10;
    uint32_t target = position;
    if (choice == 0) target = random() % (size + 10);
    if (choice == 1) target = position + random() % 600 - 300;
    if (choice == 2) target = previous + random() % 64;
    if (choice == 3) target = (random() % (size / 4096 + 1)) * 4096 - random() % 3;
    if (target != position) {
      if (target > size + 10) target = size;
      previous = position;
      ASSERT_TRUE(FileSeek(file, target));
      position = target;
    }
    uint32_t tell = 0;
    ASSERT_TRUE(FileTell(file, &tell));
    ASSERT_EQ(tell, position) << "step " << step;
    if (random() % 3 == 0) {
      int expected = position < size ? data[position] : -1;
      ASSERT_EQ(FileReadChar(file), expected) << "step " << step << " at " << position;
      if (expected >= 0) ++position;
      continue;
    }
    // Reads that end just before, at or just past a page's end find the
    // edges of the windows.
    uint32_t shape = random() % 10;
    uint32_t count = shape < 3   ? 1 + random() % 16
                     : shape < 6 ? 1 + random() % 9000
                     : shape < 8 ? 4095 - position % 4096 + random() % 3
                                 : 1 + random() % buffer.size();
    uint32_t expected = position < size ? std::min(count, size - position) : 0;
    ASSERT_EQ(FileRead(file, buffer.data(), count), expected)
        << "step " << step << " at " << position << " count " << count;
    ASSERT_EQ(memcmp(buffer.data(), data.data() + position, expected), 0)
        << "step " << step << " at " << position << " count " << count;
    position += expected;
  }
  EXPECT_TRUE(FileClose(file));
}

TEST(PosixStream, ReadsAndSeeksAnywhereMatchTheFile) {
  for (uint32_t size : {3u * 1024 * 1024 + 123, 200000u, 65537u, 65536u,
                        20000u, 4096u, 1u}) {
    SCOPED_TRACE(size);
    WalkAndCheck(size, size > 65536 ? 10000 : 2000);
  }
}

// A file that grows after it was opened is read past the size it had then,
// and one that shrank ends where it ends now.
TEST(PosixStream, ReadsFollowAFileThatChangedSizeSinceItOpened) {
  for (uint32_t size : {5000u, 100000u}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const Bytes data = Patterned(2 * size);
    WriteFile(dir / "f", Bytes(data.begin(), data.begin() + size));
    PlatformFile* file = FileOpenRead((dir / "f").c_str());
    ASSERT_NE(file, nullptr);
    Bytes head(10);
    ASSERT_EQ(FileRead(file, head.data(), 10), 10u);
    WriteFile(dir / "f", data);
    Bytes rest(2 * size);
    ASSERT_EQ(FileRead(file, rest.data(), 2 * size), 2 * size - 10);
    EXPECT_TRUE(std::equal(data.begin() + 10, data.end(), rest.begin()));
    WriteFile(dir / "f", Bytes(data.begin(), data.begin() + size / 2));
    ASSERT_TRUE(FileSeek(file, size / 4));
    EXPECT_EQ(FileRead(file, rest.data(), size), size / 2 - size / 4);
    EXPECT_TRUE(FileClose(file));
  }
}

// Writes of every size in turn, small ones that the buffer takes as it
// grows, large ones on an empty buffer that go straight to the file and
// on a full one that it first writes out: the file and its sum hold every
// byte in order.
TEST(PosixStream, WritesOfAnySizeKeepTheirOrderAsTheBufferGrows) {
  const std::vector<std::vector<uint32_t>> runs = {
      std::vector<uint32_t>(5000, 100),            // through every size
      {10, 20000, 3, 16384, 40000, 70000},         // a large one on a few
      {16384, 5, 300000, 1, 262143, 262145, 7},    // straight and not
      {200000, 100000, 100000, 100000, 9},
  };
  for (const std::vector<uint32_t>& run : runs) {
    SCOPED_TRACE(run.size());
    ScratchDir dir;
    PlatformFile* out = FileCreate((dir / "out").c_str(), false);
    ASSERT_NE(out, nullptr);
    FileSumWrites(out);
    uint32_t total = 0;
    for (uint32_t count : run) total += count;
    const Bytes expected = Patterned(total);
    uint32_t at = 0;
    for (uint32_t count : run) {
      ASSERT_EQ(FileWrite(out, expected.data() + at, count), count);
      at += count;
    }
    uint32_t sum = 0;
    ASSERT_TRUE(FileWrittenCrc(out, &sum));
    EXPECT_EQ(sum, Crc32Buffer(expected.data(),
                               static_cast<uint32_t>(expected.size()), 0));
    ASSERT_TRUE(FileClose(out));
    EXPECT_EQ(ReadFile(dir / "out"), expected);
  }
}

// A failed write shows in the write itself or in FileFlush, later writes
// are refused, FileClose reports it, and the written sum is refused.
TEST(PosixStream, WriteFailuresReachFlushAndClose) {
  struct Case {
    uint32_t size;
    bool acceptedInFull;  // small enough to wait in the buffer
  } cases[] = {{10000, true}, {256 * 1024, false}, {600000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    Bytes data = Patterned(c.size);
    uint32_t accepted = 0, later = 1;
    bool flushed = true, closed = true, limited = false, summed = true;
    {
      FileSizeLimit limit(4096);
      limited = limit.active();
      PlatformFile* file = FileCreate((dir / "full").c_str(), false);
      ASSERT_NE(file, nullptr);
      FileSumWrites(file);
      accepted = FileWrite(file, data.data(), c.size);
      uint32_t sum = 0;
      summed = FileWrittenCrc(file, &sum);
      flushed = FileFlush(file);
      later = FileWrite(file, data.data(), 10);
      closed = FileClose(file);
    }
    ASSERT_TRUE(limited);
    EXPECT_EQ(accepted == c.size, c.acceptedInFull) << "accepted " << accepted;
    EXPECT_LE(accepted, c.size);
    EXPECT_FALSE(summed);
    EXPECT_FALSE(flushed);
    EXPECT_EQ(later, 0u);
    EXPECT_FALSE(closed);
    Bytes kept = ReadFile(dir / "full");
    EXPECT_EQ(kept, Bytes(data.begin(), data.begin() + 4096));
  }
}

// Copies between two streams: pieces small and large from places the
// source seeks to, mixed with plain writes, and a source that ends early.
// The written sum covers every byte, however it went out.
TEST(PosixStream, CopyBytesMovesRangesAndStopsAtTheEnd) {
  ScratchDir dir;
  const uint32_t size = 2 * 1024 * 1024;
  Bytes source = Patterned(size);
  WriteFile(dir / "in", source);
  PlatformFile* in = FileOpenRead((dir / "in").c_str());
  PlatformFile* out = FileCreate((dir / "out").c_str(), false);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  uint32_t sum = 0;
  EXPECT_FALSE(FileWrittenCrc(out, &sum)) << "no sum was asked for";
  FileSumWrites(out);
  struct Piece {
    uint32_t from, count;
  } pieces[] = {{0, 5},         {5, 70000},   {100, 4},     {1500000, 300000},
                {70005, 1},     {4093, 8},    {0, 600000},  {size - 10, 10},
                {12345, 65536}, {size - 3, 100}};
  Bytes expected;
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.from);
    ASSERT_TRUE(FileSeek(in, p.from));
    uint32_t available = std::min(p.count, size - p.from);
    ASSERT_EQ(FileCopyBytes(in, out, p.count), available);
    expected.insert(expected.end(), source.begin() + p.from,
                    source.begin() + p.from + available);
    uint32_t position = 0;
    ASSERT_TRUE(FileTell(in, &position));
    EXPECT_EQ(position, p.from + available);
    uint8_t mark[3] = {0xA5, 0x00, 0x5A};
    ASSERT_EQ(FileWrite(out, mark, 3), 3u);
    expected.insert(expected.end(), mark, mark + 3);
  }
  EXPECT_EQ(FileCopyBytes(in, out, 0), 0u);
  Bytes big = Patterned(700000);  // more than the buffer: written directly
  ASSERT_EQ(FileWrite(out, big.data(), 700000), 700000u);
  expected.insert(expected.end(), big.begin(), big.end());
  ASSERT_TRUE(FileWrittenCrc(out, &sum));
  EXPECT_EQ(sum, Crc32Buffer(expected.data(),
                             static_cast<uint32_t>(expected.size()), 0));
  EXPECT_TRUE(FileClose(in));
  ASSERT_TRUE(FileClose(out));
  EXPECT_EQ(ReadFile(dir / "out"), expected);
}

// A copy into a stream that cannot write comes up short or fails its close.
TEST(PosixStream, CopyBytesReportsWriteFailures) {
  for (uint32_t count : {3000u, 100000u, 1000000u}) {
    SCOPED_TRACE(count);
    ScratchDir dir;
    WriteFile(dir / "in", Patterned(count));
    uint32_t copied = 0;
    bool closed = true, limited = false;
    {
      FileSizeLimit limit(2048);
      limited = limit.active();
      PlatformFile* in = FileOpenRead((dir / "in").c_str());
      PlatformFile* out = FileCreate((dir / "out").c_str(), false);
      ASSERT_NE(in, nullptr);
      ASSERT_NE(out, nullptr);
      copied = FileCopyBytes(in, out, count);
      FileClose(in);
      closed = FileClose(out);
    }
    ASSERT_TRUE(limited);
    EXPECT_LE(copied, count);
    EXPECT_FALSE(closed);
    EXPECT_EQ(ReadFile(dir / "out"), Patterned(2048));
  }
}

}  // namespace
