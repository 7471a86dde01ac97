// End-to-end tests of damaged packages and modules: every run must end
// promptly with its result, never with a crash or a hang.
#include <stdint.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/module_format.h"
#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

// Damages one part of a package or module at a time, runs the result and checks exit code, console
// text and the files left on disk. Upgrade makes the module's OLD and NEW data, BuildModule turns
// it into bytes, and PackageFolder packs these and runs the package beside the OLD file. Tables of
// cases hold either a function that does the damage or a field offset with its new value. Where
// both modes are tested, the listing runs before the installation, because the installation
// changes the folder.
const std::string kBanner = kInstallerBanner;
// The scale as the console gets it: the carriage return moves back to the start of the line, so
// the second text overwrites the first. The marks go to standard output and are not part of it.
const std::string kProgress =
    "Working: 0% |     +     | 100%\rWorking: 0% |\r\n";
const std::string kCorrupted = "Internal error: file corrupted!\r\n";
const int kTimeout = 10;

// An in-place module for `name` that uses every kind of block and ends
// with a partial block.
ModuleFixture Upgrade(const std::string& name, uint32_t seed) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = name;
  // With 16-byte blocks the 290 bytes of NEW make 18 full blocks and one of 2 bytes.
  fixture.oldData = Pattern(300, seed);
  fixture.newData = fixture.oldData;
  fixture.newData.resize(290);
  // One changed byte in block 1 (bytes 16 to 31); the rest of the block still equals OLD at the
  // same place.
  fixture.newData[20] ^= 0x5A;                                     // Merge
  // Another seed, so that blocks 4 and 5 (bytes 64 to 95) have no match in OLD.
  Bytes fresh = Pattern(32, seed + 1000);
  std::copy(fresh.begin(), fresh.end(), fixture.newData.begin() + 64);  // Literal
  // Block 8 (bytes 128 to 143) now equals OLD at 160, not at its own offset.
  std::copy(fixture.oldData.begin() + 160, fixture.oldData.begin() + 176,
            fixture.newData.begin() + 128);                        // SeekCopy
  return fixture;
}

// Writes four bytes with no bounds check, so at + 4 must not exceed the size of data.
void Store32(Bytes& data, size_t at, uint32_t value) { StoreLe32(data.data() + at, value); }
void Store16(Bytes& data, size_t at, uint16_t value) { StoreLe16(data.data() + at, value); }

// A bad directory must stop the listing and the installation alike, with code 101, no progress
// mark and the OLD file untouched.
TEST(MalformedTest, CorruptDirectoryIsAnInternalError) {
  ModuleFixture fixture = Upgrade("APP.EXE", 1);
  // Entry 127 holds the module count in its low byte and the count's complement in its upper half,
  // so one module reads 0xFFFE0001. The cases for 0, 128 and 255 have a matching complement and
  // fail for their count alone; 0xFFFD0001 pairs the count 1 with the complement of 2.
  struct Case {
    std::string name;
    std::function<void(const PackageFolder&)> damage;
  } cases[] = {
      {"count 0", [](const PackageFolder& w) { w.SetEntry(127, 0xFFFF0000u); }},
      {"count 128", [](const PackageFolder& w) { w.SetEntry(127, 0xFF7F0080u); }},
      {"count 0xFF", [](const PackageFolder& w) { w.SetEntry(127, 0xFF0000FFu); }},
      {"complement", [](const PackageFolder& w) { w.SetEntry(127, 0xFFFD0001u); }},
      {"no complement", [](const PackageFolder& w) { w.SetEntry(127, 0x00000001u); }},
      {"byte appended",
       [](const PackageFolder& w) {
         // One extra byte shifts the directory against the end of the file: the last four bytes
         // change from 01 00 FE FF to 00 FE FF 00, which is no valid count entry.
         Bytes p = w.Package();
         p.push_back(0);
         w.SetPackage(p);
       }},
  };
  for (const Case& c : cases) {
    PackageFolder w({BuildModule(fixture)});
    w.Put("APP.EXE", fixture.oldData);
    c.damage(w);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-V"}}) {
      SCOPED_TRACE(c.name + (args.empty() ? "" : " -V"));
      RunResult r = w.RunPackage(args);
      EXPECT_EQ(r.exitCode, 101);
      EXPECT_EQ(AfterBanner(r.console), kCorrupted);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.oldData);
  }

  ScratchDir dir;  // the stub as it was built
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-V"}}) {
    std::vector<std::string> argv = {BuiltProgram("trzspu")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The bare stub has no directory behind it and must report the same error. The leading :: is
    // needed because a test body would otherwise find the Run member of the googletest base class.
    RunResult r = ::Run(argv, dir.path(), kTimeout);
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_EQ(AfterBanner(r.console), kCorrupted);
  }
}

TEST(MalformedTest, CountEntryIgnoresBits8To15) {
  ModuleFixture fixture = Upgrade("APP.EXE", 2);
  PackageFolder w({BuildModule(fixture)});
  w.Put("APP.EXE", fixture.oldData);
  // The upper half 0xFFFE is the complement of the count 1 in the low byte. The 0xA5 between them
  // is neither compared nor added to the count, so the package lists and installs as usual.
  w.SetEntry(127, 0xFFFEA501u);
  RunResult r = w.RunPackage({"-V"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.console), "#01-APP.EXE=>APP.EXE \r\n");
  r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
}

// The first module stays intact, which shows that damage to the second does not hold it back. The
// listing prints the message in place of the names and still exits with 0; the installation exits
// with the code of the second module, its last.
TEST(MalformedTest, UnreadableLastModuleIsReportedInListingAndInstallation) {
  ModuleFixture first = Upgrade("ONE.EXE", 3);
  ModuleFixture second = Upgrade("TWO.EXE", 4);
  const std::string invalid = "Invalid TRZ file !";
  const std::string version = "TRZ file version mismatch !";
  struct Case {
    std::string name;
    // Damages the package, given the offset of the second module.
    std::function<void(const PackageFolder&, Bytes&, uint32_t)> damage;
    std::string message;
    int exitCode;
  } cases[] = {
      {"magic", [](const PackageFolder&, Bytes& p, uint32_t at) { p[at + 1] = 'X'; },
       invalid, 3},
      {"magic without NUL",
       [](const PackageFolder&, Bytes& p, uint32_t at) { p[at + 3] = ' '; }, invalid, 3},
      {"version",
       [](const PackageFolder&, Bytes& p, uint32_t at) { p[at + kOffVersion + 3] = '2'; },
       version, 4},
      {"version without NUL",
       [](const PackageFolder&, Bytes& p, uint32_t at) { p[at + kOffVersion + 4] = '0'; },
       version, 4},
      {"texts past the end",
       [](const PackageFolder&, Bytes& p, uint32_t at) {
         // A comment of 65535 bytes would run past the end of this small package.
         Store16(p, at + kOffCommentLength, 0xFFFF);
       },
       invalid, 3},
      {"header cut short",
       [](const PackageFolder&, Bytes& p, uint32_t) {
         // Entry 1 lies four bytes into the 512-byte directory that ends the package. The second
         // module now seems to start 100 bytes before the end, inside the directory itself.
         Store32(p, p.size() - 512 + 4, static_cast<uint32_t>(p.size() - 100));
       },
       invalid, 3},
      {"offset past the end",
       [](const PackageFolder&, Bytes& p, uint32_t) {
         Store32(p, p.size() - 512 + 4, static_cast<uint32_t>(p.size() + 4096));
       },
       invalid, 3},
      {"offset 0xFFFFFFFF",
       [](const PackageFolder&, Bytes& p, uint32_t) {
         // The largest offset there is: adding anything to it in 32 bits wraps round to a small
         // number.
         Store32(p, p.size() - 512 + 4, 0xFFFFFFFFu);
       },
       invalid, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageFolder w({BuildModule(first), BuildModule(second)});
    w.Put("ONE.EXE", first.oldData);
    w.Put("TWO.EXE", second.oldData);
    Bytes p = w.Package();
    // The damage goes into the copy p and reaches the disk with SetPackage; the offset is that of
    // the second module, index 1.
    c.damage(w, p, w.Offset(1));
    w.SetPackage(p);

    RunResult r = w.RunPackage({"-V"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(AfterBanner(r.console),
              "#01-ONE.EXE=>ONE.EXE \r\n#02-" + c.message + "\r\n");

    r = w.RunPackage();
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(EndsWith(r.console, kProgress + "\r\nModule #2 of 2\r\n" +
                                        c.message + "\r\n"))
        << r.console;
    EXPECT_EQ(ReadFile(w / "ONE.EXE"), first.newData);
    EXPECT_EQ(ReadFile(w / "TWO.EXE"), second.oldData);
    // The module is refused before its OLD file is renamed, so there is no backup.
    EXPECT_FALSE(Exists(w / "TWO.OLD"));
  }
}

TEST(MalformedTest, LowerCaseMagicIsListedButNotInstalled) {
  ModuleFixture fixture = Upgrade("APP.EXE", 5);
  Bytes module = BuildModule(fixture);
  // Just the letters change; the NUL that ends the magic stays, so case is the one difference
  // under test.
  module[0] = 't';
  module[1] = 'r';
  module[2] = 'z';
  PackageFolder w({module});
  w.Put("APP.EXE", fixture.oldData);
  RunResult r = w.RunPackage({"-V"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.console), "#01-APP.EXE=>APP.EXE \r\n");
  r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(AfterBanner(r.console), "\r\nModule #1 of 1\r\nInvalid TRZ file !\r\n");
  EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.oldData);
  EXPECT_FALSE(Exists(w / "APP.OLD"));
}

// Stated sizes that the package cannot back end promptly. A NEW size its
// blocks cannot hold ends before anything is written; otherwise the final
// CRC-32 decides: a body whose real part still rebuilds the NEW file
// installs, one that cannot ends in a general failure with the backup kept.
TEST(MalformedTest, ImpossiblePatchBodyEndsPromptlyAndTheChecksumDecides) {
  ModuleFixture fixture = Upgrade("APP.EXE", 6);
  // The stated capacity, blockCount times blockSize, decides whether work starts. One block of 16
  // bytes, or 19 blocks of 1 byte, cannot hold 290 bytes, so no backup appears. 19 blocks of 65535
  // bytes could, so the backup is made before the run fails.
  struct Case {
    std::string name;
    uint32_t offset;
    uint32_t value;
    int width;
    int exitCode;
    bool backedUp;
  } cases[] = {
      {"bitStreamLength 0xFFFFFFFF", kOffBitStreamLength, 0xFFFFFFFFu, 4, 1, true},
      {"blockCount 0xFFFFFFFF", kOffBlockCount, 0xFFFFFFFFu, 4, 1, true},
      {"newFileSize 0xFFFFFFFF", kOffNewFileSize, 0xFFFFFFFFu, 4, 9, false},
      {"blockSize 0", kOffBlockSize, 0, 2, 9, false},
      {"blockSize 1", kOffBlockSize, 1, 2, 9, false},
      {"blockCount 1", kOffBlockCount, 1, 4, 9, false},
      {"bitStreamLength 1", kOffBitStreamLength, 1, 4, 9, false},
      {"blockSize 65535", kOffBlockSize, 65535, 2, 9, true},
      {"literalOffset past the end", kOffLiteralOffset, 0x10000000u, 4, 9, true},
      {"literalOffset 0xFFFFFFFF", kOffLiteralOffset, 0xFFFFFFFFu, 4, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes module = BuildModule(fixture);
    // A four-byte store into a two-byte field would also overwrite the two bytes after it.
    if (c.width == 4) {
      Store32(module, c.offset, c.value);
    } else {
      Store16(module, c.offset, static_cast<uint16_t>(c.value));
    }
    PackageFolder w({module});
    w.Put("APP.EXE", fixture.oldData);
    RunResult r = w.RunPackage();
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 1) {
      EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
    } else {
      EXPECT_TRUE(EndsWith(r.console, "General failure: NEW file corrupted !\r\n"))
          << r.console;
      // Even where the OLD file was already backed up, its contents must be back under its own
      // name, so they then exist twice.
      EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.oldData);
      std::vector<std::string> names = {"APP.EXE", "patch", "src"};
      if (c.backedUp) names = {"APP.EXE", "APP.OLD", "patch", "src"};
      // The full folder list also shows that no partly written file stays behind.
      EXPECT_EQ(ListFolder(w.path()), names);
    }
    if (c.backedUp) {
      EXPECT_EQ(ReadFile(w / "APP.OLD"), fixture.oldData);
    }
  }
}

TEST(MalformedTest, LongCommentIsShownCutAndTheModuleInstalls) {
  ModuleFixture fixture = Upgrade("APP.EXE", 7);
  fixture.comment.resize(3000);
  // A running alphabet makes a cut at the wrong place, or a repeated piece, show up in the
  // comparison.
  for (size_t i = 0; i < fixture.comment.size(); ++i)
    fixture.comment[i] = static_cast<char>('a' + i % 26);
  Bytes module = BuildModule(fixture);
  // Makes sure the module really stores all 3000 bytes, so that the shortening seen below is the
  // work of the installer.
  ASSERT_EQ(LoadLe16(module.data() + kOffCommentLength), 3000);
  PackageFolder w({module});
  w.Put("APP.EXE", fixture.oldData);
  RunResult r = w.RunPackage();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.console),
            "\r\nModule #1 of 1\r\nPatching APP.EXE...\r\n" +
                fixture.comment.substr(0, kMaxComment) +
                "\r\nRenaming: APP.EXE to APP.OLD\r\n" + kProgress);
  EXPECT_EQ(ReadFile(w / "APP.EXE"), fixture.newData);
}

}  // namespace
