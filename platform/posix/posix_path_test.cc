// Tests of the POSIX layer's lookups without regard to case: what a lookup
// reports about the path it resolved, and the calls that try a name as
// typed before they look for it under another case.
#include "platform/posix/posix_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support.h"

namespace {

class PosixPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    WriteFile(dir_ / "sub/game.exe", ToBytes("game"));
    WriteFile(dir_ / "sub/ro.dat", ToBytes("kept"));
    ASSERT_EQ(chmod((dir_ / "sub/ro.dat").c_str(), 0444), 0);
    ASSERT_EQ(symlink("nowhere", (dir_ / "sub/dangling").c_str()), 0);
  }
  // Returns `typed` after the scratch folder and a slash.
  std::string In(const std::string& typed) const { return dir_ / typed; }
  mode_t Mode(const std::string& name) const {
    struct stat info;
    return stat(In(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  ScratchDir dir_;
};

TEST_F(PosixPath, LookupsTellWhatTheyFound) {
  struct Case {
    std::string typed;
    std::string resolved;
    PathFound found;
    bool exists;
  } cases[] = {
      {"sub/game.exe", "sub/game.exe", kPathThere, true},
      {"SUB\\GAME.EXE", "sub/game.exe", kPathThere, true},
      {"Sub/Ro.Dat", "sub/ro.dat", kPathThere, true},
      {"sub/DANGLING", "sub/dangling", kPathThere, true},  // a link is there
      {"SUB/NONE.DAT", "sub/NONE.DAT", kPathMissing, false},
      {"NOPE/GAME.EXE", "NOPE/GAME.EXE", kPathMissing, false},
      // "." and ".." are not looked up, nor is a folder a slash asks for.
      {"SUB/.", "sub/.", kPathUnknown, true},
      {"SUB/GAME.EXE/", "sub/game.exe/", kPathUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PathText out;
    PathFound found = kPathUnknown;
    ASSERT_TRUE(ResolvePath(In(c.typed).c_str(), &out, &found));
    EXPECT_EQ(std::string(out.text), In(c.resolved));
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(FileExists(In(c.typed).c_str()), c.exists);
  }
}

// Each call tries the name as typed first; where nothing is there under it,
// the name found without regard to case must still be the one it acts on.
TEST_F(PosixPath, CallsActOnTheNameFoundWithoutRegardToCase) {
  EXPECT_TRUE(FileWritable(In("SUB/GAME.EXE").c_str()));
  EXPECT_FALSE(FileWritable(In("SUB/RO.DAT").c_str()));  // the read-only one
  EXPECT_TRUE(FileWritable(In("SUB/NEW.DAT").c_str()));  // a free name

  ASSERT_TRUE(FileCopyMode(In("SUB/RO.DAT").c_str(), In("Sub/Game.Exe").c_str()));
  EXPECT_EQ(Mode("sub/game.exe"), 0444u);

  char name[1200];
  PlatformFile* temp = FileCreateTemp(In("SUB/GAME.EXE").c_str(), false, name,
                                      sizeof name);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(FileWrite(temp, "new", 3), 3u);
  ASSERT_TRUE(FileClose(temp));
  EXPECT_EQ(std::string(name).rfind(In("sub/"), 0), 0u) << name;
  EXPECT_TRUE(FileReplace(name, In("SUB/GAME.EXE").c_str()));
  EXPECT_EQ(ListFolder(In("sub")),
            (std::vector<std::string>{"dangling", "game.exe", "ro.dat"}));
  EXPECT_EQ(ReadFile(In("sub/game.exe")), ToBytes("new"));

  EXPECT_FALSE(FileReplace(In("SUB/NONE").c_str(), In("SUB/RO.DAT").c_str()));
  EXPECT_EQ(ReadFile(In("sub/ro.dat")), ToBytes("kept"));
}

}  // namespace
