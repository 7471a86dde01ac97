// Tests of the fake platform itself: the path rules the real layers share,
// files replaced under open streams, and that each injected failure hits
// exactly the call it names.
#include "platform/platform.h"

#include <string.h>

#include <string>
#include <vector>

#include "tests/fake_support.h"

namespace {

// These tests drive the platform calls as a program would and use the fake controls to set up
// files and failures and to look at the results. Two helpers turn a whole file or a whole search
// into one value to compare. Within a test the steps depend on each other, because stream
// positions, disk use and armed failures carry over from one line to the next.
std::string ReadAll(const char* path) {
  PlatformFile* file = FileOpenRead(path);
  if (!file) return "<cannot open>";
  std::string text;
  for (int c; (c = FileReadChar(file)) >= 0;) text += static_cast<char>(c);
  FileClose(file);
  return text;
}

std::vector<std::string> Search(const char* pattern) {
  std::vector<std::string> names;
  PlatformSearch* search = SearchOpen(pattern);
  if (!search) return {"<no folder>"};
  while (const char* name = SearchNext(search)) names.push_back(name);
  SearchClose(search);
  return names;
}

TEST_F(FakeTest, FindsPathsAsTheRealLayersDo) {
  fake::PutFile("Game/App.Exe", ToBytes("app"));
  fake::PutFile("Game/README", ToBytes("text"));
  fake::PutFile("Game/.hidden", ToBytes("dot"));
  EXPECT_EQ(ReadAll("game\\APP.EXE"), "app");
  EXPECT_EQ(ReadAll("./GAME//app.exe"), "app");
  // A folder exists but is not a regular file, and a name without its extension finds nothing.
  EXPECT_TRUE(FileExists("GAME"));
  EXPECT_FALSE(FileIsRegular("GAME"));
  EXPECT_FALSE(FileExists("Game/App"));
  // The pattern ignores case, but the name comes back as it was created.
  EXPECT_EQ(Search("game/*.EXE"), std::vector<std::string>{"App.Exe"});
  // "*.*" also takes README, which has no dot, while .hidden stays out.
  EXPECT_EQ(Search("game/*.*"), (std::vector<std::string>{"App.Exe", "README"}));
  EXPECT_EQ(Search("game/?EADME"), std::vector<std::string>{"README"});
  EXPECT_EQ(Search("none/*"), std::vector<std::string>{"<no folder>"});
  ExpectAllReleased();
}

TEST_F(FakeTest, ReplacesAFileUnderAnOpenStream) {
  fake::PutFile("dir/APP.EXE", ToBytes("old"), 5, 0750);
  // Opened before the replacement so that it holds on to the old contents.
  PlatformFile* reader = FileOpenRead("DIR/app.exe");
  ASSERT_NE(reader, nullptr);
  char name[64];
  PlatformFile* temp = FileCreateTemp("dir/APP.EXE", false, name, sizeof name);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(std::string(name).substr(0, 4), "dir/");
  char second[64];
  // Only the folder of "dir/x" has to exist. The next serial gives this file a different name.
  PlatformFile* other = FileCreateTemp("dir/x", false, second, sizeof second);
  EXPECT_STRNE(name, second);
  FileClose(other);
  EXPECT_TRUE(FileDelete(second));
  EXPECT_EQ(FileWrite(temp, "new!", 4), 4u);
  EXPECT_TRUE(FileClose(temp));
  // The temporary file was made with 0644, so 0750 must be copied before the replacement drops the
  // old file.
  EXPECT_TRUE(FileCopyMode("dir/APP.EXE", name));
  FileId before, moved;
  ASSERT_TRUE(FileIdentity(name, &before));
  EXPECT_TRUE(FileReplace(name, "dir/app.exe"));
  ASSERT_TRUE(FileIdentity("dir/APP.EXE", &moved));
  // Identity belongs to the contents and moves with them to the new name.
  EXPECT_TRUE(SameFileId(before, moved));
  // The temporary name is gone, and the target keeps its first spelling although the call gave it
  // in lower case.
  EXPECT_EQ(fake::List(), std::vector<std::string>{"dir/APP.EXE"});
  EXPECT_EQ(fake::Contents("dir/APP.EXE"), ToBytes("new!"));
  fake::FileInfo info;
  ASSERT_TRUE(fake::GetFile("dir/APP.EXE", &info));
  EXPECT_EQ(info.mode, 0750u);
  char old[8] = {};
  // Eight bytes are asked for and the three of the old file arrive, not the four of the new one.
  EXPECT_EQ(FileRead(reader, old, sizeof old), 3u);
  EXPECT_STREQ(old, "old");
  FileClose(reader);
  ExpectAllReleased();
}

TEST_F(FakeTest, EachInjectedFailureHitsTheCallItNames) {
  fake::PutFile("A", Pattern(100, 1));
  PlatformFile* a = FileOpenRead("A");
  uint8_t buffer[100];
  fake::FailAt(fake::kRead, 2);
  EXPECT_EQ(FileRead(a, buffer, 10), 10u);
  // The position moves only by the 5 bytes delivered, so the next read covers 15 to 24.
  EXPECT_EQ(FileRead(a, buffer, 10), 5u);
  EXPECT_EQ(FileRead(a, buffer, 10), 10u);
  // The stream was opened as "A"; failures find files without regard to case too.
  fake::FailReadAt("a", 50, true);
  EXPECT_EQ(FileRead(a, buffer, 10), 10u);   // bytes 25 to 34
  EXPECT_EQ(FileRead(a, buffer, 30), 15u);   // 35 to 64 holds byte 50
  EXPECT_EQ(FileReadChar(a), -1);            // and every read after it
  FileClose(a);

  // "A" takes 100 bytes, which leaves 8 for "B": the first write takes 6 and the second finds room
  // for 2.
  fake::SetDiskSpace(100 + 8);
  PlatformFile* b = FileCreate("B", false);
  EXPECT_EQ(FileWrite(b, buffer, 6), 6u);
  EXPECT_EQ(FileWrite(b, buffer, 6), 2u);
  EXPECT_FALSE(FileClose(b));
  fake::SetDiskSpace(fake::DiskUsed());  // full: a new file takes no byte
  PlatformFile* c = FileCreate("C", false);
  EXPECT_EQ(FileWrite(c, buffer, 6), 0u);
  EXPECT_FALSE(FileClose(c));
  EXPECT_TRUE(fake::Contents("C").empty());
  fake::SetDiskSpace(100 + 8);
  fake::DeferWriteErrors(true);
  // Creating "B" again empties it and frees its 8 bytes, so 8 of the 20 written below are stored
  // though all are accepted.
  b = FileCreate("B", false);
  EXPECT_EQ(FileWrite(b, buffer, 20), 20u);
  EXPECT_TRUE(FileSeek(b, 0));
  EXPECT_FALSE(FileFlush(b));
  EXPECT_FALSE(FileClose(b));
  EXPECT_EQ(fake::Contents("B").size(), 8u);

  fake::VanishOnOpen("A", 2);
  EXPECT_TRUE(FileExists("A"));
  // This open uses up the first of the two, so the file is still there for the existence test that
  // follows.
  FileClose(FileOpenRead("A"));
  EXPECT_TRUE(FileExists("A"));
  EXPECT_EQ(FileOpenRead("A"), nullptr);
  EXPECT_FALSE(FileExists("A"));

  fake::SetMemoryLimit(1000);
  void* block = MemAlloc(600);
  EXPECT_NE(block, nullptr);
  // Only 400 bytes are left under the limit while the first block lives.
  EXPECT_EQ(MemAlloc(600), nullptr);
  MemFree(block);
  fake::FailAt(fake::kAlloc, 1);
  EXPECT_EQ(MemAlloc(1), nullptr);
  // The failure waits for a replacement onto "C", so the one onto "D" neither fails nor uses it
  // up.
  fake::FailAt(fake::kReplace, 1, false, "C");
  EXPECT_TRUE(FileReplace("B", "D"));
  EXPECT_FALSE(FileReplace("D", "C"));
  // A failed replacement leaves its source in place.
  EXPECT_TRUE(fake::Exists("D"));
  ExpectAllReleased();
}

TEST_F(FakeTest, InterruptsAfterTheCallsItIsGiven) {
  fake::PutFile("A", Pattern(10, 1));
  fake::InterruptAfter(3, 143);
  PlatformFile* a = FileOpenRead("A");  // 1
  EXPECT_EQ(FileReadChar(a), Pattern(10, 1)[0]);  // 2
  EXPECT_EQ(Interrupted(), 0);
  EXPECT_TRUE(FileSeek(a, 5));  // 3
  EXPECT_EQ(Interrupted(), 143);
  FileClose(a);
  EXPECT_EQ(fake::Calls(fake::kRead), 1u);
  // Closing the stream and asking for the stop code are not counted, so the total stays at the
  // open, the read and the seek.
  EXPECT_EQ(fake::Operations(), 3u);
}

}  // namespace
