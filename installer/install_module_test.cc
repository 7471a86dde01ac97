// InstallModule in process, in a scratch folder made the working folder:
// each result code and what it leaves on disk, backup names, passwords,
// package paths, and modules that are damaged or unusually long.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_format.h"
#include "installer/module_installer.h"
#include "installer/install_scratch.h"
#include "tests/support.h"

namespace {

// Runs whole installs on small files made on the spot and compares the result code, the name slots
// and the folder with what is expected. OldData and NewData give the two versions, Patch puts them
// in a ModuleFixture, BuildModule turns that into the bytes of the package, and Install runs it.
// Names are relative, so a test must have entered its InScratch folder before it writes; the
// ASSERT_TRUE on entered() stops it otherwise.
Bytes OldData() {
  Bytes data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<uint8_t>(i * 13 + 1));
  return data;
}

// Combines three kinds of change: byte 5 becomes 'x', the 20 bytes from 40 on go, and 33 bytes of
// 'n' come in at 200 of the shortened data. The result has 300 - 20 + 33 = 313 bytes, so the
// versions differ in length too.
Bytes NewData() {
  Bytes data = OldData();
  data[5] = 'x';
  data.erase(data.begin() + 40, data.begin() + 60);
  data.insert(data.begin() + 200, 33, 'n');
  return data;
}

ModuleFixture Patch(const std::string& oldName = "APP.EXE",
                  const std::string& newName = "APP.EXE") {
  ModuleFixture patch;
  patch.oldName = oldName;
  patch.newName = newName;
  patch.oldData = OldData();
  patch.newData = NewData();
  return patch;
}

const int64_t kOldTime = 900000000;

void WriteOld(const std::string& name) {
  WriteFile(name, OldData());
  SetTimes(name, kOldTime, kOldTime);
}

TEST(InstallModule, InPlaceKeepsABackupAndStampsTheNewFile) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = Patch();
  WriteFile("PATCH.TRZ", BuildModule(patch));
  WriteOld("APP.EXE");

  Installed r = Install("PATCH.TRZ");
  EXPECT_EQ(r.result, kResultOk);
  // FormBackupName rewrites the caller's slot, so it ends up naming the file from which Rebuild
  // read OLD.
  EXPECT_EQ(r.oldSlot, "APP.OLD");
  EXPECT_EQ(r.newSlot, "APP.EXE");
  // Looked at before ReadFile below, because reading a file can advance its access time.
  EXPECT_EQ(AccessTime("APP.EXE"), patch.accessTime);
  EXPECT_EQ(ModifyTime("APP.EXE"), patch.modifyTime);
  EXPECT_EQ(ModifyTime("APP.OLD"), kOldTime);
  EXPECT_EQ(ReadFile("APP.EXE"), NewData());
  EXPECT_EQ(ReadFile("APP.OLD"), OldData());
  EXPECT_EQ(scratch.Listing(),
            (std::vector<std::string>{"APP.EXE", "APP.OLD", "PATCH.TRZ"}));
}

// FormBackupName tries .OLD, then .O0 to .O99. With .OLD to .O98 present, 100 names, the last one
// formed is still free; with .O99 there too, it is used all the same and its earlier content is
// replaced. The name is cut at its first dot, so TOOL.V1.EXE gives TOOL.OLD and not TOOL.V1.OLD.
TEST(InstallModule, BackupTakesTheFirstFreeName) {
  std::vector<std::string> upTo98 = {"APP.OLD"};
  for (int n = 0; n <= 98; ++n) upTo98.push_back("APP.O" + std::to_string(n));
  std::vector<std::string> upTo99 = upTo98;
  upTo99.push_back("APP.O99");
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string backup;
  } cases[] = {
      {"APP.EXE", {}, "APP.OLD"},
      {"APP.EXE", {"APP.OLD"}, "APP.O0"},
      {"APP.EXE", {"APP.OLD", "APP.O0", "APP.O1"}, "APP.O2"},
      {"APP.EXE", upTo98, "APP.O99"},
      {"APP.EXE", upTo99, "APP.O99"},
      {"README", {}, "README.OLD"},
      {"TOOL.V1.EXE", {}, "TOOL.OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with " + std::to_string(c.existing.size()) +
                 " backups present");
    InScratch scratch;
    ASSERT_TRUE(scratch.entered());
    WriteFile("PATCH.TRZ", BuildModule(Patch(c.name, c.name)));
    WriteOld(c.name);
    for (const std::string& name : c.existing) WriteFile(name, ToBytes("earlier"));

    Installed r = Install("PATCH.TRZ");
    EXPECT_EQ(r.result, kResultOk);
    EXPECT_EQ(r.oldSlot, c.backup);
    EXPECT_EQ(ReadFile(c.backup), OldData());
    EXPECT_EQ(ReadFile(c.name), NewData());
    for (const std::string& name : c.existing) {
      if (name != c.backup) {
        EXPECT_EQ(ReadFile(name), ToBytes("earlier")) << name;
      }
    }
    // A set drops the double entry when the backup name was there before, as APP.O99 is in one
    // case, and gives the sorted order the listing is compared in.
    std::set<std::string> expected(c.existing.begin(), c.existing.end());
    expected.insert({c.name, c.backup, "PATCH.TRZ"});
    EXPECT_EQ(scratch.Listing(),
              std::vector<std::string>(expected.begin(), expected.end()));
  }
}

// In place, SumTarget makes a temporary copy for the backup while it sums the target. The match
// with newCrc ends the install before that copy is moved, so it is removed and no APP.OLD appears.
TEST(InstallModule, TargetAlreadyHoldingNewIsLeftAlone) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  WriteFile("PATCH.TRZ", BuildModule(Patch()));
  WriteFile("APP.EXE", NewData());
  SetTimes("APP.EXE", kOldTime, kOldTime);
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultAlreadyPatched);
  EXPECT_EQ(ModifyTime("APP.EXE"), kOldTime);
  EXPECT_EQ(ReadFile("APP.EXE"), NewData());
  EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"APP.EXE", "PATCH.TRZ"}));
}

// PrepareOld puts the backup in place before it compares the sum with oldCrc, so the refusal comes
// after APP.OLD was made, and the backup stays.
TEST(InstallModule, InPlaceTargetOfAThirdVersionIsBackedUpButNotChanged) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  WriteFile("PATCH.TRZ", BuildModule(Patch()));
  WriteFile("APP.EXE", ToBytes("a third version"));
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultIncorrectOld);
  EXPECT_EQ(ReadFile("APP.EXE"), ToBytes("a third version"));
  EXPECT_EQ(ReadFile("APP.OLD"), ToBytes("a third version"));
}

// With two names the target is judged by its sum. If it holds OLD, it becomes the source, copied
// to A.OLD, and A.EXE is not consulted. If it holds neither version, it is kept as B.OLD, but not
// until A.EXE has passed its own check: with A.EXE missing, B.EXE stays and no B.OLD is made.
TEST(InstallModule, DifferentNames) {
  const Bytes oldData = OldData(), newData = NewData();
  const Bytes other = ToBytes("neither version");
  struct Case {
    const char* name;
    Folder before;
    ResultCode result;
    const char* oldSlot;
    Folder after;
  } cases[] = {
      {"NEW absent: built beside OLD", {{"A.EXE", oldData}}, kResultOk, "A.EXE",
       {{"A.EXE", oldData}, {"B.EXE", newData}}},
      {"NEW file holding OLD: rebuilt from its copy, A.EXE not read",
       {{"A.EXE", other}, {"B.EXE", oldData}}, kResultOk, "A.OLD",
       {{"A.EXE", other}, {"A.OLD", oldData}, {"B.EXE", newData}}},
      {"NEW file holding neither: kept as B.OLD",
       {{"A.EXE", oldData}, {"B.EXE", other}}, kResultOk, "A.EXE",
       {{"A.EXE", oldData}, {"B.EXE", newData}, {"B.OLD", other}}},
      {"OLD missing", {}, kResultCantOpenOld, "A.EXE", {}},
      {"OLD missing, NEW file holding neither", {{"B.EXE", other}},
       kResultCantOpenOld, "A.EXE", {{"B.EXE", other}}},
      {"OLD of a third version", {{"A.EXE", other}}, kResultIncorrectOld, "A.EXE",
       {{"A.EXE", other}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InScratch scratch;
    ASSERT_TRUE(scratch.entered());
    for (const auto& file : c.before) WriteFile(file.first, file.second);
    WriteFile("PATCH.TRZ", BuildModule(Patch("A.EXE", "B.EXE")));

    Installed r = Install("PATCH.TRZ");
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.oldSlot, c.oldSlot);
    EXPECT_EQ(r.newSlot, "B.EXE");
    EXPECT_EQ(scratch.Files(), c.after);
  }
}

// An empty OLD has the sum 0, and so does the missing B.EXE. PrepareOld must therefore also ask
// whether the target exists, or it would try to back up a file that is not there and end with
// kResultCantOpenOld.
TEST(InstallModule, EmptyOldBesideAnAbsentNewIsPatched) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = Patch("A.EXE", "B.EXE");
  patch.oldData.clear();
  WriteFile("PATCH.TRZ", BuildModule(patch));
  WriteFile("A.EXE", Bytes());
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultOk);
  EXPECT_EQ(ReadFile("B.EXE"), NewData());
  EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"A.EXE", "B.EXE", "PATCH.TRZ"}));
}

// The missing B.EXE sums to 0, which is also the sum of an empty NEW, so InstallModule takes the
// work as done and creates no B.EXE.
TEST(InstallModule, EmptyNewWithoutANewFileCountsAsPatched) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = Patch("A.EXE", "B.EXE");
  patch.newData.clear();
  WriteFile("PATCH.TRZ", BuildModule(patch));
  WriteOld("A.EXE");
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultAlreadyPatched);
  EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"A.EXE", "PATCH.TRZ"}));
}

// Case and a trailing space count, since the sums of the passwords are compared. When the header's
// passwordCrc is 0, CheckModule drops what was given before Rebuild derives the key byte from it,
// so "anything" must not spoil the decoding.
TEST(InstallModule, Passwords) {
  struct Case {
    const char* modulePassword;
    uint8_t flags;
    const char* given;
    ResultCode result;
  } cases[] = {
      {"Secret", 0, "", kResultWrongPassword},
      {"Secret", 0, "secret", kResultWrongPassword},
      {"Secret", 0, "Secret ", kResultWrongPassword},
      {"Secret", 0, "Secret", kResultOk},
      {"Secret", kFlagAltKey, "Secret", kResultOk},
      {"", 0, "anything", kResultOk},
      {"", kFlagAltKey, "anything", kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "module \"" << c.modulePassword
                                    << "\" flags " << int(c.flags) << ", given \""
                                    << c.given << "\"");
    InScratch scratch;
    ASSERT_TRUE(scratch.entered());
    ModuleFixture patch = Patch();
    patch.password = c.modulePassword;
    patch.flags = c.flags;
    WriteFile("PATCH.TRZ", BuildModule(patch));
    WriteOld("APP.EXE");
    EXPECT_EQ(Install("PATCH.TRZ", c.given).result, c.result);
    if (c.result == kResultOk) {
      EXPECT_EQ(ReadFile("APP.EXE"), NewData());
    } else {
      EXPECT_EQ(ReadFile("APP.EXE"), OldData());
      EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"APP.EXE", "PATCH.TRZ"}));
    }
  }
}

TEST(InstallModule, DamagedModulesChangeNothing) {
  const Bytes good = BuildModule(Patch());
  ModuleHeader header;
  DecodeModuleHeader(good.data(), &header);
  struct Case {
    const char* name;
    Bytes module;
    uint32_t moduleOffset;
    ResultCode result;
  };
  // Takes a count because the version bytes contain zeros, at which a search for the end of the
  // string would stop.
  auto changed = [&](uint32_t at, const char* bytes, size_t count) {
    Bytes m = good;
    for (size_t i = 0; i < count; ++i) m[at + i] = static_cast<uint8_t>(bytes[i]);
    return m;
  };
  // The cuts at 50 and at 128 + 3 fall inside the header and just behind it, in the texts.
  // CheckModule finds the damage before a name is chosen or a target touched, so not even a backup
  // is made.
  const Case cases[] = {
      {"format word in lower case", changed(0, "trz", 3), 0, kResultInvalidModule},
      {"version 1.6", changed(4, "1.6\0\0", 5), 0, kResultVersionMismatch},
      {"module offset past the end", good, static_cast<uint32_t>(good.size()) + 10,
       kResultInvalidModule},
      {"header cut short", Bytes(good.begin(), good.begin() + 50), 0,
       kResultInvalidModule},
      {"texts cut short", Bytes(good.begin(), good.begin() + 128 + 3), 0,
       kResultInvalidModule},
      {"texts cut inside the comment",
       [&] {
         ModuleFixture patch = Patch();
         patch.comment = "a comment";
         Bytes m = BuildModule(patch);
         return Bytes(m.begin(), m.begin() + 128 + 5 + 7 + 7 + 4);
       }(),
       0, kResultInvalidModule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InScratch scratch;
    ASSERT_TRUE(scratch.entered());
    WriteFile("PATCH.TRZ", c.module);
    WriteOld("APP.EXE");
    EXPECT_EQ(Install("PATCH.TRZ", "", c.moduleOffset).result, c.result);
    EXPECT_EQ(ReadFile("APP.EXE"), OldData());
    EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"APP.EXE", "PATCH.TRZ"}));
  }
}

// The header and texts stay intact, so the module passes CheckModule and the backup is made.
// Rebuild then finds the damage and returns before MoveTo, which leaves the target as it was.
TEST(InstallModule, DamagedBodyIsReportedAsCorruptedNew) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  Bytes module = BuildModule(Patch());
  module.back() ^= 0xFF;  // the last literal
  WriteFile("PATCH.TRZ", module);
  WriteOld("APP.EXE");
  EXPECT_EQ(Install("PATCH.TRZ").result, kResultNewCorrupted);
  EXPECT_EQ(ReadFile("APP.OLD"), OldData());
  EXPECT_NE(ReadFile("APP.EXE"), NewData());
}

TEST(InstallModule, ModuleInsideALargerFile) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  // Filler on both sides makes a wrong use of the offset show: a position counted from the start
  // of the file would miss by 777 bytes, and the end of the file is not the end of the module.
  Bytes package(777, 0xEE);
  Bytes module = BuildModule(Patch());
  package.insert(package.end(), module.begin(), module.end());
  package.insert(package.end(), 100, 0xEE);
  WriteFile("PATCH.TRZ", package);
  WriteOld("APP.EXE");
  EXPECT_EQ(Install("PATCH.TRZ", "", 777).result, kResultOk);
  EXPECT_EQ(ReadFile("APP.EXE"), NewData());
}

TEST(InstallModule, PackagePaths) {
  struct Case {
    const char* name;
    std::vector<const char*> moduleFiles;
    std::vector<const char*> otherFiles;
    const char* path;
    ResultCode result;
  } cases[] = {
      {"missing", {}, {}, "PATCH.TRZ", kResultCantOpenPackage},
      {"no dot, missing: .TRZ appended", {"PATCH.TRZ"}, {}, "PATCH", kResultOk},
      {"no dot, present: used as typed", {"PATCH"}, {"PATCH.TRZ"}, "PATCH",
       kResultOk},
      {"dot, missing: nothing appended", {"PATCH.V2.TRZ"}, {}, "PATCH.V2",
       kResultCantOpenPackage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InScratch scratch;
    ASSERT_TRUE(scratch.entered());
    for (const char* name : c.moduleFiles) WriteFile(name, BuildModule(Patch()));
    // Content that is no module makes a wrong choice between PATCH and PATCH.TRZ fail instead of
    // passing unnoticed.
    for (const char* name : c.otherFiles) WriteFile(name, ToBytes("not a module"));
    WriteOld("APP.EXE");
    EXPECT_EQ(Install(c.path).result, c.result);
    EXPECT_EQ(ReadFile("APP.EXE"), c.result == kResultOk ? NewData() : OldData());
  }
}

TEST(InstallModule, OverlongCommentIsCutButFullyConsumed) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  ModuleFixture patch = Patch();
  for (int i = 0; i < 3000; ++i) patch.comment += static_cast<char>('a' + i % 26);
  WriteFile("PATCH.TRZ", BuildModule(patch));
  WriteOld("APP.EXE");
  Installed r = Install("PATCH.TRZ");
  EXPECT_EQ(r.result, kResultOk);
  // Of the 3000 characters 2047 are kept; that NEW still comes out right shows that the other 953
  // do not get in the way of the patch data.
  EXPECT_EQ(r.comment, patch.comment.substr(0, 2047));
  EXPECT_EQ(ReadFile("APP.EXE"), NewData());
}

TEST(InstallModule, LongestOldNameGetsItsFullBackupName) {
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  // Four folders of 50 characters and a file name of 51 without a dot: the
  // backup name adds ".OLD" to 259 characters.
  std::string name;
  for (int i = 0; i < 4; ++i) {
    name += std::string(50, static_cast<char>('a' + i));
    // Makes one folder inside the one before; the slash follows afterwards, ready for the next
    // part.
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    name += '/';
  }
  name += std::string(51, 'F');
  // Four times 51 plus 51 makes 255. The path holds no dot, in a folder or in the file name, so
  // FormBackupName cuts nothing and the slot must take the whole backup name and its closing zero.
  ASSERT_EQ(name.size(), 255u);
  WriteFile("PATCH.TRZ", BuildModule(Patch(name, name)));
  WriteOld(name);
  Installed r = Install("PATCH.TRZ");
  EXPECT_EQ(r.result, kResultOk);
  EXPECT_EQ(r.oldSlot, name + ".OLD");
  EXPECT_EQ(ReadFile(name + ".OLD"), OldData());
  EXPECT_EQ(ReadFile(name), NewData());
}

}  // namespace
