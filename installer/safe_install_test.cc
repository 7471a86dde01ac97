// What an installation leaves when it cannot finish, and what it does to
// files it was not asked to touch: full disks, read-only targets, links,
// permission bits, and Merge blocks that run past the end of OLD.
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/install_scratch.h"
#include "tests/support.h"

namespace {

using Names = std::vector<std::string>;

ModuleFixture InPlace(size_t size, uint32_t seed) {
  ModuleFixture patch;
  patch.oldData = Pattern(size, seed);
  patch.newData = patch.oldData;
  for (size_t i = 0; i < size; i += 997) patch.newData[i] ^= 0x41;
  patch.newData.resize(size + size / 10, 'n');
  patch.blockSize = 64;
  return patch;
}

const int64_t kOldTime = 900000000;

void PutOld(const std::string& name, const ModuleFixture& patch) {
  WriteFile(name, patch.oldData);
  SetTimes(name, kOldTime, kOldTime);
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SafeInstall, AFullDiskLeavesTheTargetAsItWas) {
  // The limit lets the backup through but not NEW (10 % longer); with a
  // smaller limit the backup itself cannot be written.
  struct Case {
    uint64_t limit;
    ResultCode result;
    Names files;
  } cases[] = {
      {105000, kResultNewCorrupted, {"APP.EXE", "APP.OLD", "PATCH.TRZ"}},
      {40960, kResultCantCreateNew, {"APP.EXE", "PATCH.TRZ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    InScratch scratch;
    ASSERT_TRUE(scratch.entered());
    ModuleFixture patch = InPlace(100000, 3);
    WriteFile("PATCH.TRZ", BuildModule(patch));
    PutOld("APP.EXE", patch);
    Installed r;
    {
      FileSizeLimit limit(c.limit);
      if (!limit.active()) GTEST_SKIP() << "no file size limit here";
      r = Install("PATCH.TRZ");
    }
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(ReadFile("APP.EXE"), patch.oldData);
    EXPECT_EQ(ModifyTime("APP.EXE"), kOldTime);
    EXPECT_EQ(scratch.Listing(), c.files);
    if (c.files.size() == 3) {
      EXPECT_EQ(ReadFile("APP.OLD"), patch.oldData);
    }
    // Once there is room the same package installs.
    EXPECT_EQ(Install("PATCH.TRZ").result, kResultOk);
    EXPECT_EQ(ReadFile("APP.EXE"), patch.newData);
  }
}

TEST(SafeInstall, AReadOnlyTargetEndsBeforeAnyBackup) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = InPlace(3000, 4);
  WriteFile("PATCH.TRZ", BuildModule(patch));
  PutOld("APP.EXE", patch);
  ASSERT_EQ(chmod("APP.EXE", 0444), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Install("PATCH.TRZ").result, kResultCantCreateNew);
    EXPECT_EQ(scratch.Listing(), (Names{"APP.EXE", "PATCH.TRZ"}));
  }
  EXPECT_EQ(ReadFile("APP.EXE"), patch.oldData);
}

TEST(SafeInstall, NewTakesTheTargetsPermissionBits) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = InPlace(3000, 5);
  WriteFile("PATCH.TRZ", BuildModule(patch));
  PutOld("APP.EXE", patch);
  ASSERT_EQ(chmod("APP.EXE", 0751), 0);
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultOk);
  EXPECT_EQ(Mode("APP.EXE"), 0751u);
  EXPECT_EQ(ModifyTime("APP.EXE"), patch.modifyTime);
}

TEST(SafeInstall, LinksAreReplacedNotWrittenThrough) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = InPlace(3000, 6);
  WriteFile("PATCH.TRZ", BuildModule(patch));
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  PutOld("elsewhere/f", patch);
  ASSERT_EQ(symlink("elsewhere/f", "APP.EXE"), 0);
  PutOld("OTHER.EXE", patch);
  ASSERT_EQ(link("OTHER.EXE", "SECOND.EXE"), 0);

  EXPECT_EQ(Install("PATCH.TRZ").result, kResultOk);
  struct stat st;
  ASSERT_EQ(lstat("APP.EXE", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile("APP.EXE"), patch.newData);
  EXPECT_EQ(ReadFile("elsewhere/f"), patch.oldData);
  EXPECT_EQ(ReadFile("APP.OLD"), patch.oldData);

  patch.oldName = patch.newName = "OTHER.EXE";
  WriteFile("PATCH.TRZ", BuildModule(patch));
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultOk);
  EXPECT_EQ(ReadFile("OTHER.EXE"), patch.newData);
  EXPECT_EQ(ReadFile("SECOND.EXE"), patch.oldData);
}

TEST(SafeInstall, MergeMayRunPastTheEndOfOld) {
  // OLD "ABCDEFGHIJ", NEW "ABCDEFGHIJxy", blocks of 4: Copy, Copy, then a
  // Merge that finds only "IJ" in OLD and takes "xy" from the literals.
  ModuleFixture patch;
  patch.oldData = ToBytes("ABCDEFGHIJ");
  patch.newData = ToBytes("ABCDEFGHIJxy");
  patch.blockSize = 4;
  patch.blocks = {{kCopy, 0}, {kCopy, 0}, {kMerge, 0}};
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  WriteFile("PATCH.TRZ", BuildModule(patch));
  PutOld("APP.EXE", patch);
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultOk);
  EXPECT_EQ(ReadFile("APP.EXE"), patch.newData);

  // A flag that asks for an OLD byte beyond the end cannot be met. The two
  // bytes of bits before the two literals hold 00 00 01 and the flags
  // 1 1 0 0; the third flag, bit 0 of the second byte, asks for a byte
  // after "J".
  Bytes module = BuildModule(patch);
  module[module.size() - 2 - 1] |= 0x01;
  WriteFile("PATCH.TRZ", module);
  PutOld("APP.EXE", patch);
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultNewCorrupted);
  EXPECT_EQ(ReadFile("APP.EXE"), patch.oldData);
}

}  // namespace
