// The DOS stub in DOSBox: packages written on the host with --target=dos,
// installed, listed and refused by the real TRZSPU.EXE, what it leaves on
// disk set against what the host stub leaves for the same package, and
// targets on a floppy that is read-only or full.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tests/dos/dosbox_case.h"

namespace {

class DosPackage : public DosBoxTest {};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool ScreenHas(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(DosPackage, InstallsInPlaceLikeTheHostStubThenSaysAlreadyPatched) {
  ModuleFixture fixture = GameFixture();
  DosBoxCase dos;
  HostPackage(dos / "", {fixture}, "dos");
  WriteFile(dos / "GAME.EXE", fixture.oldData);
  dos.Program("PATCH.EXE > MARKS.TXT", "1");
  dos.Program("PATCH.EXE", "2");
  ASSERT_TRUE(dos.Run());

  EXPECT_EQ(dos.ExitCode("1"), 1);
  // Only the progress marks go to standard output.
  std::string marks = Text(ReadFile(dos / "MARKS.TXT"));
  EXPECT_FALSE(marks.empty());
  EXPECT_EQ(marks.find_first_not_of('#'), std::string::npos) << marks;
  std::remove((dos / "MARKS.TXT").c_str());
  std::vector<std::string> first = dos.Screen("1");
  EXPECT_TRUE(ScreenHas(first, "TRZ Self Patch Utility (Dos)"));
  EXPECT_TRUE(ScreenHas(first, "Renaming: GAME.EXE to GAME.OLD"));
  EXPECT_TRUE(ScreenHas(first, "Adds level 9."));
  EXPECT_EQ(ReadFile(dos / "GAME.EXE"), fixture.newData);
  EXPECT_EQ(ReadFile(dos / "GAME.OLD"), fixture.oldData);
  EXPECT_EQ(dos.ExitCode("2"), 11);
  EXPECT_TRUE(ScreenHas(dos.Screen("2"), "NEW file was already patched!"));

  // The host stub, given the same modules, leaves the same files.
  ScratchDir host;
  HostPackage(host.path(), {fixture}, "");
  WriteFile(host / "GAME.EXE", fixture.oldData);
  ASSERT_EQ(::Run({host / "PATCH.EXE"}, host.path()).exitCode, 1);
  std::vector<std::string> dosFiles = dos.UserFiles();
  EXPECT_EQ(dosFiles, ListFolder(host.path()));
  for (const std::string& name : dosFiles) {
    if (name == "PATCH.EXE") continue;
    EXPECT_EQ(ReadFile(dos / name), ReadFile(host / name)) << name;
  }
}

TEST_F(DosPackage, ProtectedModuleNeedsItsPassword) {
  ModuleFixture fixture = GameFixture();
  fixture.password = "Secret";
  DosBoxCase dos;
  HostPackage(dos / "", {fixture}, "dos");
  WriteFile(dos / "GAME.EXE", fixture.oldData);
  dos.Program("PATCH.EXE", "1");
  dos.Program("PATCH.EXE -Psecret", "2");
  dos.Program("PATCH.EXE -PSecret", "3");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("1"), 12);
  EXPECT_TRUE(ScreenHas(dos.Screen("1"), "Wrong password!"));
  EXPECT_EQ(dos.ExitCode("2"), 12);
  EXPECT_EQ(dos.ExitCode("3"), 1);
  EXPECT_EQ(ReadFile(dos / "GAME.EXE"), fixture.newData);
}

TEST_F(DosPackage, ListsModulesAndRejectsBadOptions) {
  ModuleFixture game = GameFixture();
  ModuleFixture data;
  data.oldName = "LEVELS.DAT";
  data.newName = "LEVELS.NEW";
  data.oldData = Pattern(5000, 3);
  data.newData = Pattern(6000, 3);
  data.password = "pw";
  DosBoxCase dos;
  HostPackage(dos / "", {game, data}, "dos");
  dos.Program("PATCH.EXE -V > LIST.TXT", "1");
  dos.Program("PATCH.EXE -?", "2");
  dos.Program("PATCH.EXE -X", "3");
  ASSERT_TRUE(dos.Run());

  EXPECT_EQ(dos.ExitCode("1"), 0);
  std::vector<std::string> rows = dos.Screen("1");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2], "#01-GAME.EXE=>GAME.EXE");
  EXPECT_EQ(rows.back(), "#02-LEVELS.DAT=>LEVELS.NEW *PWD*");
  // Console text stays on the screen when standard output is redirected.
  EXPECT_TRUE(ReadFile(dos / "LIST.TXT").empty());
  EXPECT_EQ(dos.ExitCode("2"), 0);
  EXPECT_TRUE(ScreenHas(dos.Screen("2"), "Use -V switch"));
  EXPECT_EQ(dos.ExitCode("3"), 100);
}

TEST_F(DosPackage, DamagedDirectoryEndsWith101) {
  DosBoxCase dos;
  std::string path = HostPackage(dos / "", {GameFixture()}, "dos");
  Bytes package = ReadFile(path);
  package[package.size() - 2] ^= 0x01;  // the count's complement
  WriteFile(path, package);
  dos.Program("PATCH.EXE", "1");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("1"), 101);
  EXPECT_TRUE(ScreenHas(dos.Screen("1"), "Internal error: file corrupted!"));
}

// Every 16-byte block differs in one byte, so each takes a Merge block of
// 18 bits: the bit stream outgrows the program's 64 KB segment.
TEST_F(DosPackage, BitStreamLargerThanOneSegment) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = "BIG.DAT";
  fixture.oldData = Pattern(600000, 4);
  fixture.newData = fixture.oldData;
  for (size_t i = 7; i < fixture.newData.size(); i += 16) fixture.newData[i] ^= 0xFF;
  ASSERT_GT(EncodeBits(fixture).size(), 65536u);
  DosBoxCase dos;
  HostPackage(dos / "", {fixture}, "dos");
  WriteFile(dos / "BIG.DAT", fixture.oldData);
  dos.Program("PATCH.EXE", "1");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("1"), 1);
  EXPECT_EQ(ReadFile(dos / "BIG.DAT"), fixture.newData);
}

// A module of 4-byte blocks chosen by `pick` for each block: 0 Copy, 1
// Merge of one changed byte, 2 SeekCopy to the OLD position it stores in
// `*target`.
// NEW is 4 x `blocks` bytes.
template <typename Pick>
ModuleFixture SmallBlocks(const std::string& name, uint32_t oldSize,
                          uint32_t blocks, Pick pick) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = name;
  fixture.oldData = Pattern(oldSize, 6);
  fixture.blockSize = 4;
  uint32_t at = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint32_t target = 0;  // back to the start where OLD ends
    int kind = at + 4 > oldSize ? 2 : pick(at, &target);
    if (kind == 2) at = target;
    fixture.blocks.push_back({kind == 0 ? kCopy : kind == 1 ? kMerge : kSeekCopy, at});
    for (uint32_t i = 0; i < 4; ++i)
      fixture.newData.push_back(static_cast<uint8_t>(
          fixture.oldData[at + i] ^ (kind == 1 && i == b % 4 ? 0x5A : 0)));
    at += 4;
  }
  return fixture;
}

// Each block a SeekCopy within 1 KB of where OLD stands (most), a Merge or
// a Copy: 23 bits for 4 bytes, so a 1 MB NEW file takes a bit stream
// larger than all the memory DOS has.
TEST_F(DosPackage, BitStreamLargerThanDosMemory) {
  std::mt19937 random(3);
  ModuleFixture fixture = SmallBlocks(
      "BITS.DAT", 1 << 20, 1 << 18, [&](uint32_t at, uint32_t* target) {
        uint32_t r = random() % 20;
        if (r >= 3) *target = (at + (1u << 20) - 1024 + random() % 2048) % ((1u << 20) - 4);
        return r == 0 ? 0 : r < 3 ? 1 : 2;
      });
  ASSERT_GT(EncodeBits(fixture).size(), 700000u);
  DosBoxCase dos;
  HostPackage(dos / "", {fixture}, "dos");
  WriteFile(dos / "BITS.DAT", fixture.oldData);
  dos.Program("PATCH.EXE", "1");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("1"), 1);
  EXPECT_EQ(ReadFile(dos / "BITS.DAT"), fixture.newData);
}

// SeekCopy blocks all over a 200 KB OLD file, near ones forward and back,
// and Copy blocks after them, with the streams' buffers in DOS memory, one
// of them there (40 KB left) or all near (8 KB left).
TEST_F(DosPackage, SeeksAllOverOldWithAnyMemoryLeft) {
  std::mt19937 random(4);
  const uint32_t size = 200000;
  ModuleFixture fixture = SmallBlocks(
      "SEEK.DAT", size, 8000, [&](uint32_t at, uint32_t* target) {
        uint32_t r = random() % 10;
        if (r < 5) *target = random() % (size - 4);
        if (r >= 5 && r < 8) *target = (at + size - 600 + random() % 1200) % (size - 4);
        return r < 8 ? 2 : 0;
      });
  for (const char* hold : {"", "104", "72"}) {
    SCOPED_TRACE(hold);
    DosBoxCase dos;
    dos.AddDosProgram("PROBE.EXE", "PROBE.EXE");
    HostPackage(dos / "", {fixture}, "dos");
    WriteFile(dos / "SEEK.DAT", fixture.oldData);
    if (hold[0]) dos.Program(std::string("PROBE hold ") + hold, "0");
    dos.Program("PATCH.EXE", "1");
    ASSERT_TRUE(dos.Run());
    EXPECT_EQ(dos.ExitCode("1"), 1);
    EXPECT_EQ(ReadFile(dos / "SEEK.DAT"), fixture.newData);
  }
}

// Blocks of any size decode: they pass between the streams without a
// buffer of their own size.
TEST_F(DosPackage, BlocksOfEverySizeDecode) {
  for (uint16_t blockSize : {8192, 60000, 65535}) {
    SCOPED_TRACE(blockSize);
    ModuleFixture fixture = GameFixture();
    fixture.blockSize = blockSize;
    DosBoxCase dos;
    HostPackage(dos / "", {fixture}, "dos");
    WriteFile(dos / "GAME.EXE", fixture.oldData);
    dos.Program("PATCH.EXE", "1");
    ASSERT_TRUE(dos.Run());
    EXPECT_EQ(dos.ExitCode("1"), 1);
    EXPECT_EQ(ReadFile(dos / "GAME.EXE"), fixture.newData);
  }
}

// The targets on a floppy (A:), the package on C:. A read-only target ends
// with 8 before any backup is made; a writable one beside it is patched.
TEST_F(DosPackage, ReadOnlyTargetEndsWith8WithoutABackup) {
  ModuleFixture data;
  data.oldName = data.newName = "DATA.DAT";
  data.oldData = Pattern(5000, 3);
  data.newData = Pattern(6000, 3);
  ModuleFixture game = GameFixture();
  DosBoxCase dos;
  HostPackage(dos / "", {data, game}, "dos");
  dos.AddDisk({{"DATA.DAT", data.oldData}, {"GAME.EXE", game.oldData, true}});
  dos.Program("a:", "1");
  dos.Program("C:\\PATCH.EXE", "2");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("2"), 8);
  EXPECT_TRUE(ScreenHas(dos.Screen("2"), "Can't create NEW file"));
  EXPECT_EQ(dos.DiskFiles(),
            (std::vector<std::string>{"DATA.DAT", "DATA.OLD", "GAME.EXE"}));
  EXPECT_EQ(ReadFile(dos.OnDisk("DATA.DAT")), data.newData);
  EXPECT_EQ(ReadFile(dos.OnDisk("GAME.EXE")), game.oldData);
}

// OLD is 40,000 bytes (79 clusters), NEW 43,000 (84). However little room
// the disk has, the target holds OLD or NEW and no temporary file is left.
TEST_F(DosPackage, FullDiskKeepsTheTargetAndLeavesNoTemporaryFile) {
  struct Case {
    size_t freeClusters;
    int exitCode;
    std::vector<std::string> files;
    bool patched;
  } cases[] = {{79 + 84, 1, {"FILL.DAT", "GAME.EXE", "GAME.OLD"}, true},
               {79 + 40, 9, {"FILL.DAT", "GAME.EXE", "GAME.OLD"}, false},
               {40, 8, {"FILL.DAT", "GAME.EXE"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeClusters);
    ModuleFixture fixture = GameFixture();
    DosBoxCase dos;
    HostPackage(dos / "", {fixture}, "dos");
    size_t fill = kFloppyFreeBytes - 79 * 512 - c.freeClusters * 512;
    dos.AddDisk({{"GAME.EXE", fixture.oldData}, {"FILL.DAT", Bytes(fill, 0xF6)}});
    dos.Program("a:", "1");
    dos.Program("C:\\PATCH.EXE", "2");
    ASSERT_TRUE(dos.Run());
    EXPECT_EQ(dos.ExitCode("2"), c.exitCode);
    EXPECT_EQ(dos.DiskFiles(), c.files);
    EXPECT_EQ(ReadFile(dos.OnDisk("GAME.EXE")),
              c.patched ? fixture.newData : fixture.oldData);
    if (c.files.size() == 3) {
      EXPECT_EQ(ReadFile(dos.OnDisk("GAME.OLD")), fixture.oldData);
    }
  }
}

}  // namespace
