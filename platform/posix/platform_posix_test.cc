// Tests of the POSIX platform layer: paths found without regard to case,
// search, streams, times, file modes and the program's own path.
#include "platform/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

// Exercises the platform interface on real files and uses the standard library or plain system
// calls to set up and check what it does, so a fault in the layer cannot hide behind itself. The
// fixture makes a scratch directory the working directory, which is why the tests can use short
// relative names. Put and Get stay outside the layer, while ReadThrough, WriteThrough and
// SearchAll go through it and close what they open. Failure comes back from ReadThrough and
// SearchAll as a marker text, so one comparison tells a failed open from an empty file or an empty
// search.
const char kNone[] = "<cannot open>";

// Runs each test in a fresh scratch directory, then restores the working
// directory and removes the scratch one.
class PlatformPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the result itself, so no path length has to be assumed;
    // the block must go back through free.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    saved_cwd_ = cwd;
    free(cwd);
    const char* tmp = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset; otherwise the directory would be created
    // directly under the root.
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") +
                       "/platform_posix_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and `name` afterwards holds the directory really made.
    ASSERT_NE(mkdtemp(&name[0]), nullptr);
    root_ = name;
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }

  void TearDown() override {
    // Leaves the scratch directory before removing it, so that the process does not go on with a
    // deleted working directory.
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    std::filesystem::remove_all(root_);
  }

  std::string root_;
  std::string saved_cwd_;
};

// Writes `text` to `path`, creating its directories.
void Put(const std::string& path, const std::string& text) {
  // A bare name such as "game.exe" has an empty parent path, which names no directory to create.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  // The temporary stream is closed at the end of this statement, so the file is complete when Put
  // returns. An empty `text` still creates the file.
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the content of `path` read without the platform layer.
std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Returns the names in directory `dir`, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the whole file read through the platform layer, or kNone.
std::string ReadThrough(const std::string& path) {
  PlatformFile* file = FileOpenRead(path.c_str());
  if (file == nullptr) return kNone;
  std::string text;
  char buffer[7];  // small, so that reads span the end of the file
  // A count of 0 ends the loop at the end of the file and also on a read error; an error therefore
  // shows up as content that is too short.
  while (uint32_t count = FileRead(file, buffer, sizeof buffer)) {
    text.append(buffer, count);
  }
  EXPECT_TRUE(FileClose(file));
  return text;
}

// Writes `text` to `path` through the platform layer. Returns true when
// every step succeeded.
bool WriteThrough(const std::string& path, const std::string& text,
                  bool executable = false) {
  PlatformFile* file = FileCreate(path.c_str(), executable);
  if (file == nullptr) return false;
  bool wrote = FileWrite(file, text.data(), text.size()) == text.size();
  // FileClose stands first so that it runs, and frees the stream, even after a short write. Its
  // result matters as much: buffered data may fail only here.
  return FileClose(file) && wrote;
}

// Returns every name a search for `pattern` yields, or {"<null>"} when the
// search cannot be opened.
std::vector<std::string> SearchAll(const std::string& pattern) {
  PlatformSearch* search = SearchOpen(pattern.c_str());
  if (search == nullptr) return {"<null>"};
  // The names are copied into strings because the text SearchNext returns is valid only until the
  // next call.
  std::vector<std::string> names;
  while (const char* name = SearchNext(search)) names.push_back(name);
  SearchClose(search);
  return names;
}

TEST_F(PlatformPosix, OpensAndTestsPathsWithoutRegardToCase) {
  Put("game.exe", "game");
  Put("sub/data.dat", "data");
  Put("Mixed/Deep/File.Txt", "deep");
  // Three files that differ only in case need a file system that tells case apart. "README" comes
  // first in byte order, since 'E' (0x45) is less than 'e' (0x65), and so it answers for "ReadMe".
  Put("Readme", "Readme");
  Put("README", "README");
  Put("readme", "readme");
  Put("dir/f", "in dir");  // the directory "dir" beside the file "Dir"
  Put("Dir", "file Dir");
  Put("lib/a.dat", "lib a");  // and its case variant "Lib"
  Put("Lib/b.dat", "Lib b");
  // Existence and content are separate expectations because a directory exists but cannot be
  // opened for reading, as the "SUB" case shows.
  struct Case {
    std::string path;
    bool exists;
    std::string content;
  };
  const Case cases[] = {
      {"game.exe", true, "game"},
      {"GAME.EXE", true, "game"},
      {"SUB/DATA.DAT", true, "data"},
      {"SUB\\DATA.DAT", true, "data"},
      {".\\Sub\\Data.dat", true, "data"},
      {"sub/../GAME.EXE", true, "game"},
      {"MIXED\\DEEP\\FILE.TXT", true, "deep"},
      {root_ + "\\SUB\\DATA.DAT", true, "data"},
      {"README", true, "README"},  // exact matches win
      {"readme", true, "readme"},
      {"ReadMe", true, "README"},  // else the smallest by byte order
      {"DIR/F", true, "in dir"},   // a directory on the way must be one
      {"DIR", true, "file Dir"},
      {"lib/A.DAT", true, "lib a"},  // an exact directory wins on the way
      {"LIB/B.DAT", true, "Lib b"},
      {"LIB/A.DAT", false, kNone},  // "Lib" is chosen; no second try
      {"SUB", true, kNone},
      {"NOPE/DATA.DAT", false, kNone},  // missing middle directory
      {"SUB/NOPE/DATA.DAT", false, kNone},
      {"SUB/DATA.DAT/X", false, kNone},
      {"GAME.EXE.BAK", false, kNone},
      {"GAME.EXE/", false, kNone},  // a trailing slash asks for a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path.c_str()), c.exists);
    EXPECT_EQ(ReadThrough(c.path), c.content);
  }
}

TEST_F(PlatformPosix, CreateReusesCaseVariantsAndEmptiesThem) {
  Put("game.exe", "the old, longer content");
  Put("sub/keep", "");
  // "GAME.EXE" must reach the existing "game.exe" and empty it. Without the truncation the three
  // new bytes would leave "new old, longer content".
  EXPECT_TRUE(WriteThrough("GAME.EXE", "new"));
  // Only the folder is matched to an existing name here. Nothing in it is called "game.old" in any
  // case, so the new file keeps the spelling it was given.
  EXPECT_TRUE(WriteThrough("SUB\\GAME.OLD", "old"));
  EXPECT_EQ(Listing("."), (std::vector<std::string>{"game.exe", "sub"}));
  EXPECT_EQ(Get("game.exe"), "new");
  EXPECT_EQ(Listing("sub"), (std::vector<std::string>{"GAME.OLD", "keep"}));
  EXPECT_EQ(Get("sub/GAME.OLD"), "old");

  // Three ways to fail: the folder is missing, the name belongs to a directory, and the path is
  // empty.
  EXPECT_EQ(FileCreate("MISSING/X.DAT", false), nullptr);
  EXPECT_EQ(FileCreate("SUB", false), nullptr);
  EXPECT_EQ(FileCreate("", false), nullptr);
}

TEST_F(PlatformPosix, DeleteAndSetTimesFindPathsWithoutRegardToCase) {
  Put("sub/data.dat", "data");
  // The two times differ so that swapping access and modification would be noticed.
  FileStamp access = StampFromUnixTime(1000);
  FileStamp modify = StampFromUnixTime(2000);
  ASSERT_TRUE(FileSetTimes("SUB\\DATA.DAT", access, modify));
  struct stat info;
  ASSERT_EQ(stat("sub/data.dat", &info), 0);
  EXPECT_EQ(info.st_atime, 1000);
  EXPECT_EQ(info.st_mtime, 2000);
  EXPECT_FALSE(FileSetTimes("SUB/NONE.DAT", access, modify));

  // The name is found as "sub", but unlink does not remove directories, so the folder and its file
  // stay.
  EXPECT_FALSE(FileDelete("SUB"));
  EXPECT_TRUE(FileDelete("Sub/Data.DAT"));
  EXPECT_FALSE(FileExists("sub/data.dat"));
  EXPECT_FALSE(FileDelete("SUB/DATA.DAT"));
}

TEST_F(PlatformPosix, TimesRoundTripThroughTheFileSystem) {
  const int32_t times[] = {0, 1, -1, -315619200, 1000000000, INT32_MAX,
                           INT32_MIN};
  Put("f", "x");
  for (int32_t seconds : times) {
    SCOPED_TRACE(seconds);
    // Keeps the access time different from the modification time for every value in the list, and
    // cannot overflow because of the halving: 0 gives 7, INT32_MIN gives -1073741817.
    int32_t access_seconds = seconds / 2 + 7;
    ASSERT_TRUE(FileSetTimes("F", StampFromUnixTime(access_seconds),
                             StampFromUnixTime(seconds)));
    struct stat info;
    ASSERT_EQ(stat("f", &info), 0);
    EXPECT_EQ(info.st_mtime, seconds);
    EXPECT_EQ(info.st_atime, access_seconds);

    PlatformFile* file = FileOpenRead("f");
    ASSERT_NE(file, nullptr);
    FileStamp read;
    EXPECT_TRUE(FileModifyTime(file, &read));
    FileClose(file);
    FileStamp expected = StampFromUnixTime(seconds);
    // Compares all three words, so the sign must survive the split into halves: -1 second is
    // 0xFFFFFFFF in both raw[0] and raw[1], with 0 nanoseconds in raw[2].
    EXPECT_EQ(memcmp(read.raw, expected.raw, sizeof read.raw), 0);
  }
}

TEST_F(PlatformPosix, CopiedStampKeepsNanoseconds) {
  Put("old", "x");
  Put("new", "y");
  // The first entry is the access time, the second the modification time. Only the second may turn
  // up in the stamp read below.
  const timespec set[2] = {{5, 0}, {1234567890, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, "old", set, 0), 0);
  PlatformFile* file = FileOpenRead("OLD");
  ASSERT_NE(file, nullptr);
  FileStamp stamp;
  ASSERT_TRUE(FileModifyTime(file, &stamp));
  FileClose(file);
  ASSERT_TRUE(FileSetTimes("NEW", stamp, stamp));
  struct stat info;
  ASSERT_EQ(stat("new", &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(info.st_mtim.tv_nsec, 987654321);

  // Nanoseconds out of range would otherwise mean "now" or "leave alone".
  FileStamp bad = StampFromUnixTime(77);
  // This is 1073741823, above the largest valid count of 999999999, so ToTimespec refuses it.
  // Linux uses this very value for UTIME_NOW.
  bad.raw[2] = (1u << 30) - 1;
  EXPECT_FALSE(FileSetTimes("new", stamp, bad));
  // Both stamps are converted before the system call, so one bad stamp leaves both of the file's
  // times untouched.
  ASSERT_EQ(stat("new", &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
}

TEST_F(PlatformPosix, SearchYieldsSortedRegularVisibleFiles) {
  Put("b.exe", "");
  Put("A.EXE", "");
  Put("a.txt", "");
  Put("noext", "");
  Put(".hidden.exe", "");
  Put("dir.exe/inner.exe", "");
  // A link to a regular file is listed under its own name; the dangling link and the FIFO below
  // match "*.exe" too but must be left out.
  ASSERT_EQ(symlink("a.txt", "link.exe"), 0);
  ASSERT_EQ(symlink("nowhere", "broken.exe"), 0);
  ASSERT_EQ(mkfifo("fifo.exe", 0600), 0);
  Put("sub/X1.DAT", "");
  Put("sub/x2.dat", "");
  // Tells "?" from "*": "X?.DAT" allows one character after the x and skips this name, while
  // "x*.dat" takes it. It sorts before "x2.dat" because names compare by character, not by number.
  Put("sub/x10.dat", "");
  Put("sub/y2.dat", "");
  using Names = std::vector<std::string>;
  const Names all = {"A.EXE", "a.txt", "b.exe", "link.exe", "noext"};
  struct Case {
    std::string pattern;
    Names names;
  };
  const Case cases[] = {
      {"*.exe", {"A.EXE", "b.exe", "link.exe"}},
      {"*.EXE", {"A.EXE", "b.exe", "link.exe"}},
      {"?.exe", {"A.EXE", "b.exe"}},
      {"*.*", all},
      {"*", all},
      {"NOEXT.*", {"noext"}},
      {"a*", {"A.EXE", "a.txt"}},
      {"b.exe", {"b.exe"}},
      {"*.zip", {}},
      {"SUB/X?.DAT", {"X1.DAT", "x2.dat"}},
      {"Sub\\x*.dat", {"X1.DAT", "x10.dat", "x2.dat"}},
      {"sub/*2*", {"x2.dat", "y2.dat"}},
      {root_ + "/SUB/*1*", {"X1.DAT", "x10.dat"}},
      {"MISSING/*", {"<null>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The order counts as well as the names, and an empty list (nothing matched) differs from
    // "<null>" (directory not readable).
    EXPECT_EQ(SearchAll(c.pattern), c.names);
  }
}

// A folder whose path fits, holding a name that does not fit behind it: the
// search fails rather than pass the file over.
TEST_F(PlatformPosix, SearchFailsWhereANameIsTooLongToReach) {
  const std::string level(240, 'd');
  const int depth = 16;  // 16 * 241 bytes: the folder's path fits
  std::string folder;
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdir(level.c_str(), 0700), 0);
    ASSERT_EQ(chdir(level.c_str()), 0);
    folder += (i == 0 ? "" : "/") + level;
  }
  const std::string long_name(250, 'n');
  // With a PATH_MAX of 4096 the folder path has 16 * 240 + 15 = 3855 bytes and fits, but a slash
  // and the 250-byte name bring it to 4105, which leaves no room.
  ASSERT_LT(folder.size() + 2, static_cast<size_t>(PATH_MAX));
  ASSERT_GE(folder.size() + 1 + long_name.size(), static_cast<size_t>(PATH_MAX));
  // The short name can be reached, so a search that merely skipped the long one would yield "a"
  // instead of failing.
  for (const std::string& name : {std::string("a"), long_name}) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ASSERT_EQ(chdir(root_.c_str()), 0);

  EXPECT_EQ(SearchAll(folder + "/*"), std::vector<std::string>{"<null>"});

  // Removed level by level: the deepest paths are too long to name whole.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  EXPECT_EQ(unlink("a"), 0);
  EXPECT_EQ(unlink(long_name.c_str()), 0);
  for (int i = 0; i < depth; ++i) {
    // Each pass steps out of a directory and then removes it; by then it is empty, because its
    // only subdirectory went in the pass before.
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(rmdir(level.c_str()), 0);
  }
}

TEST_F(PlatformPosix, ReadSeekAndTellAtTheEdges) {
  Put("ten", std::string("012345678\xff", 10));
  PlatformFile* file = FileOpenRead("ten");
  ASSERT_NE(file, nullptr);
  // No seek below leads to 99, so a FileTell that reported success without storing anything would
  // be caught.
  uint32_t position = 99;
  char buffer[8];

  EXPECT_EQ(FileReadChar(file), '0');
  ASSERT_TRUE(FileSeek(file, 8));
  EXPECT_EQ(FileReadChar(file), '8');
  EXPECT_EQ(FileReadChar(file), 0xff);  // a byte, not the end
  EXPECT_EQ(FileReadChar(file), -1);
  EXPECT_EQ(FileRead(file, buffer, 4), 0u);

  // Three bytes before the end of ten is position 7; the read of 5 that follows can deliver only
  // 3.
  ASSERT_TRUE(FileSeekEnd(file, 3));
  ASSERT_TRUE(FileTell(file, &position));
  EXPECT_EQ(position, 7u);
  ASSERT_EQ(FileRead(file, buffer, 5), 3u);
  EXPECT_EQ(std::string(buffer, 3), "78\xff");

  ASSERT_TRUE(FileSeek(file, 4));
  EXPECT_FALSE(FileSeekEnd(file, 11));
  ASSERT_TRUE(FileTell(file, &position));
  EXPECT_EQ(position, 4u);  // a failed seek leaves the position alone
  ASSERT_TRUE(FileSeekEnd(file, 10));
  ASSERT_TRUE(FileTell(file, &position));
  EXPECT_EQ(position, 0u);
  ASSERT_TRUE(FileSeekEnd(file, 0));
  ASSERT_TRUE(FileTell(file, &position));
  EXPECT_EQ(position, 10u);
  EXPECT_TRUE(FileClose(file));

  Put("empty", "");
  file = FileOpenRead("empty");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(FileSeekEnd(file, 0));
  EXPECT_FALSE(FileSeekEnd(file, 1));
  EXPECT_EQ(FileReadChar(file), -1);
  EXPECT_TRUE(FileClose(file));
}

TEST_F(PlatformPosix, TellFailsPast32Bits) {
  // The size is 4294967306. Going back 11 gives 4294967295, the largest position 32 bits hold;
  // going back 10 gives 4294967296, which no longer fits.
  const off_t size = (off_t{1} << 32) + 10;
  int fd = open("big", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file without writing data, so it takes hardly any disk space where
  // sparse files are supported.
  bool sparse = ftruncate(fd, size) == 0;
  close(fd);
  if (!sparse) GTEST_SKIP() << "no room for a sparse 4 GiB file";
  PlatformFile* file = FileOpenRead("big");
  ASSERT_NE(file, nullptr);
  uint32_t position = 0;
  ASSERT_TRUE(FileSeekEnd(file, 11));
  EXPECT_TRUE(FileTell(file, &position));
  EXPECT_EQ(position, UINT32_MAX);
  ASSERT_TRUE(FileSeekEnd(file, 10));
  EXPECT_FALSE(FileTell(file, &position));
  FileClose(file);
}

TEST_F(PlatformPosix, OpenReadRefusesWhatIsNotARegularFile) {
  Put("sub/f", "");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);  // with no writer: must not hang
  // Directories and /dev/null can be opened for reading, so it is the regular-file check after the
  // open that must refuse them.
  for (const char* path : {".", "sub", "SUB", "sub/", "fifo", "/dev/null"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FileOpenRead(path), nullptr);
  }
}

TEST_F(PlatformPosix, CreateModesFollowTheUmask) {
  struct Case {
    mode_t mask;
    bool executable;
    mode_t mode;
  };
  const Case cases[] = {
      {022, true, 0755}, {022, false, 0644},
      {077, true, 0700}, {027, false, 0640},
      {0133, true, 0644},  // the umask may deny execution too
  };
  // The umask belongs to the whole process, so the old one is kept to be put back at the end.
  mode_t saved = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    umask(c.mask);
    // The file must be new in each round, because a reused one keeps its mode and the umask would
    // have no say. In the first round there is nothing to remove, which does no harm.
    unlink("f");
    ASSERT_TRUE(WriteThrough("f", "x", c.executable));
    struct stat info;
    ASSERT_EQ(stat("f", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
  }
  // A reused package becomes runnable by whoever may read it.
  umask(022);
  Put("pkg", "old");
  ASSERT_EQ(chmod("pkg", 0644), 0);
  ASSERT_TRUE(WriteThrough("PKG", "new", true));
  struct stat info;
  ASSERT_EQ(stat("pkg", &info), 0);
  // AllowExecution copies each read bit two places down: 0644 & 0444 is 0444, shifted it is 0111,
  // and together with 0644 that makes 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755);
  umask(saved);
}

TEST_F(PlatformPosix, WritesRawBytesAndFlushes) {
  // The explicit length keeps the NUL inside the text. CR LF, a lone LF and 0x1A must all come
  // through unchanged.
  std::string bytes("a\r\nb\n\0\xff\x1a", 8);
  std::string large;
  // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one more, so a
  // lost or misplaced block changes the content.
  for (int i = 0; i < 200000; ++i) large += static_cast<char>(i * 7 + i / 256);
  PlatformFile* file = FileCreate("out", false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileWrite(file, bytes.data(), bytes.size()), bytes.size());
  ASSERT_TRUE(FileFlush(file));
  struct stat info;
  ASSERT_EQ(stat("out", &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(bytes.size()));
  EXPECT_EQ(FileWrite(file, large.data(), large.size()), large.size());
  uint32_t position = 0;
  ASSERT_TRUE(FileTell(file, &position));
  // The position counts bytes that may still sit in the buffer: 8 + 200000 = 200008.
  EXPECT_EQ(position, bytes.size() + large.size());
  EXPECT_TRUE(FileClose(file));
  EXPECT_EQ(ReadThrough("out"), bytes + large);
}

TEST_F(PlatformPosix, WriteFailureIsReported) {
  // 10000 bytes fit the stream's buffer, so only FileClose can tell.
  for (uint32_t size : {10000u, 300000u}) {
    SCOPED_TRACE(size);
    std::string data(size, 'x');
    uint32_t accepted = 0;
    // Starts as true so that a FileCreate that fails makes the test fail instead of passing for a
    // reported write error.
    bool closed = true;
    bool limited = false;
    {
      FileSizeLimit limit(4096);
      limited = limit.active();
      PlatformFile* file = FileCreate("full", false);
      if (file != nullptr) {
        accepted = FileWrite(file, data.data(), size);
        closed = FileClose(file);
      }
    }
    // Checked only after the block has ended and `limit` is gone; the results are carried out in
    // the variables above.
    ASSERT_TRUE(limited);
    EXPECT_FALSE(closed);  // also after a short write the caller ignored
    // The larger size does not fit the buffer, so its FileWrite may already come up short and the
    // count is left open.
    if (size == 10000u) {
      EXPECT_EQ(accepted, size);
    }
  }
}

#ifdef __linux__
TEST(PlatformPosixProgram, ProgramPathIsTheRealExecutable) {
  char* real = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(real, nullptr);
  std::string expected = real;
  free(real);
  char buffer[PATH_MAX + 1];
  // The misleading first argument shows that the path does not depend on argv[0] here.
  ASSERT_TRUE(ProgramPath("not-the-program", buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), expected);

  // The exact size includes the terminating NUL: it is just enough, one byte less must fail, and
  // so must a size of 0.
  uint32_t exact = static_cast<uint32_t>(expected.size() + 1);
  EXPECT_TRUE(ProgramPath("x", buffer, exact));
  EXPECT_FALSE(ProgramPath("x", buffer, exact - 1));
  EXPECT_FALSE(ProgramPath("x", buffer, 0));
}
#endif

TEST(PlatformPosixMemory, ZeroByteAllocationIsAUsableBlock) {
  // malloc(0) may return null, which would look like a failure; MemAlloc asks for one byte
  // instead.
  void* block = MemAlloc(0);
  ASSERT_NE(block, nullptr);
  MemFree(block);
}

}  // namespace
