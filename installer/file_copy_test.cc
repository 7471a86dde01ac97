// The backup copy (results, contents, time stamp, failures and what they
// leave on disk) and the CRC-32 of a whole file.
#include "installer/file_copy.h"

#include <signal.h>
#include <sys/resource.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "installer/file_crc.h"
#include "tests/support.h"

namespace {

// Checks copies and sums on real files in a scratch folder, where a listing shows what a call left
// behind. Contents come from a generator with a fixed seed, so a failure repeats with the same
// bytes. Copies are made in one call of CopyFileWithTime or in PendingCopy's two steps, Make and
// then Move.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// Lies far in the past, so a copy stamped with the time of its making cannot match it.
const int64_t kSourceTime = 1234567890;

TEST(CopyFileWithTime, CopiesBytesAndModificationTime) {
  // Sizes lie on both sides of 1024 and 65536, where copying in blocks could lose or repeat a
  // byte.
  for (size_t size : {0, 1, 1023, 1024, 1025, 2500, 65535, 65536, 65537, 200000}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    Bytes data = RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(dir / "src", data);
    SetTimes(dir / "src", kSourceTime - 100, kSourceTime);
    EXPECT_EQ(CopyFileWithTime((dir / "src").c_str(), (dir / "dst").c_str()), kCopyOk);
    EXPECT_EQ(ReadFile(dir / "dst"), data);
    EXPECT_EQ(ModifyTime(dir / "dst"), kSourceTime);
    EXPECT_EQ(ReadFile(dir / "src"), data);
  }
}

// The old destination is the longer one on purpose: 5 bytes written over 5000 without emptying it
// would leave 4995 old ones behind.
TEST(CopyFileWithTime, EmptiesAndOverwritesAnExistingDestination) {
  ScratchDir dir;
  WriteFile(dir / "src", ToBytes("short"));
  WriteFile(dir / "dst", Bytes(5000, 'x'));
  EXPECT_EQ(CopyFileWithTime((dir / "src").c_str(), (dir / "dst").c_str()), kCopyOk);
  EXPECT_EQ(ReadFile(dir / "dst"), ToBytes("short"));
}

// The first case fits both refusals and kCopySameName must win, so names are compared before
// wildcards are looked for. SRC to src is refused even where the file system tells the two apart.
TEST(CopyFileWithTime, RefusesNamesBeforeOpeningAnything) {
  ScratchDir dir;
  WriteFile(dir / "SRC", ToBytes("data"));
  struct Case {
    std::string source, destination;
    int16_t result;
  } cases[] = {
      {dir / "A*.x", dir / "a*.X", kCopySameName},
      {dir / "SRC", dir / "src", kCopySameName},
      {dir / "SRC", dir / "D*ST", kCopyWildcard},
      {dir / "SRC", dir / "DST?", kCopyWildcard},
      {dir / "S?C", dir / "DST", kCopyWildcard},
      {dir / "*", dir / "DST", kCopyWildcard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    EXPECT_EQ(CopyFileWithTime(c.source.c_str(), c.destination.c_str()), c.result);
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"SRC"});
    EXPECT_EQ(ReadFile(dir / "SRC"), ToBytes("data"));
  }
}

TEST(CopyFileWithTime, MissingSourceCreatesNoDestination) {
  ScratchDir dir;
  EXPECT_EQ(CopyFileWithTime((dir / "none").c_str(), (dir / "dst").c_str()),
            kCopyCantOpenSource);
  EXPECT_FALSE(Exists(dir / "dst"));
}

TEST(CopyFileWithTime, UncreatableDestinationDeletesNothing) {
  ScratchDir dir;
  WriteFile(dir / "src", ToBytes("data"));
  EXPECT_EQ(CopyFileWithTime((dir / "src").c_str(), (dir / "no/dst").c_str()),
            kCopyCantCreate);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"src"});
  EXPECT_EQ(ReadFile(dir / "src"), ToBytes("data"));
}

TEST(CopyFileWithTime, FailedWriteLeavesNoDestination) {
  ScratchDir dir;
  Bytes data = RandomBytes(5000, 9);
  WriteFile(dir / "src", data);
  int16_t result;
  {
    // The limit ends with this block, before the checks below. With 1024 bytes allowed and 5000 to
    // copy, the failure falls in the writing.
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.active());
    result = CopyFileWithTime((dir / "src").c_str(), (dir / "dst").c_str());
  }
  EXPECT_EQ(result, kCopyWriteFailed);
  EXPECT_FALSE(Exists(dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "src"), data);
}

// A copy made for later sums what it wrote and stands under a temporary
// name until it is moved, with the source's time, over the name it was made
// for; one that is never moved leaves nothing behind.
TEST(PendingCopy, SumsTheCopyAndWaitsToBeMovedOrRemoved) {
  for (size_t size : {0, 700, 65536, 200000}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    Bytes data = RandomBytes(size, 5);
    WriteFile(dir / "src", data);
    SetTimes(dir / "src", kSourceTime - 100, kSourceTime);
    const std::string destination = dir / "dst";
    {
      PendingCopy copy;
      ASSERT_EQ(copy.Make((dir / "src").c_str(), destination.c_str(), true), kCopyOk);
      EXPECT_EQ(copy.crc(), Crc32Buffer(data.data(), static_cast<uint32_t>(size), 0));
      EXPECT_TRUE(copy.MadeFor(destination.c_str()));
      EXPECT_FALSE(copy.MadeFor((dir / "other").c_str()));
      EXPECT_EQ(ListFolder(dir.path()).size(), 2u) << "the copy stands beside";
      EXPECT_FALSE(Exists(destination));
    }
    // Leaving the block destroyed a copy that was made but not moved, and its temporary file went
    // with it.
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"src"}));
    PendingCopy copy;
    ASSERT_EQ(copy.Make((dir / "src").c_str(), destination.c_str(), true), kCopyOk);
    EXPECT_EQ(copy.Move(destination.c_str()), kCopyOk);
    EXPECT_FALSE(copy.MadeFor(destination.c_str()));
    EXPECT_EQ(ReadFile(destination), data);
    EXPECT_EQ(ModifyTime(destination), kSourceTime);
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"dst", "src"}));
  }
}

// Missing and empty files both give 0, so a caller that must tell them apart has to ask whether
// the file exists, as PrepareOld does.
TEST(FileCrc32, WholeFileOrZero) {
  ScratchDir dir;
  EXPECT_EQ(FileCrc32((dir / "missing").c_str()), 0u);
  WriteFile(dir / "empty", Bytes());
  EXPECT_EQ(FileCrc32((dir / "empty").c_str()), 0u);
  // With full reads into a 64 KiB buffer, 200000 bytes take four, the last of 3392, so the sum
  // must carry over between reads.
  for (size_t size : {1, 128, 129, 300, 65537, 200000}) {
    Bytes data = RandomBytes(size, 3);
    WriteFile(dir / "file", data);
    EXPECT_EQ(FileCrc32((dir / "file").c_str()),
              Crc32Buffer(data.data(), static_cast<uint32_t>(size), 0))
        << size;
  }
  // The well-known check value of CRC-32 ties the result to the standard; the comparisons above
  // would pass even if both sides shared a mistake.
  WriteFile(dir / "check", ToBytes("123456789"));
  EXPECT_EQ(FileCrc32((dir / "check").c_str()), 0xCBF43926u);
}

}  // namespace
