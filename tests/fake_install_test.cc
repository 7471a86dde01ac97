// InstallModule and the installer's driver over the fake platform, failing
// at every call in turn and with named faults: whatever fails, the target
// keeps what it held and no temporary file or open stream is left.
#include <functional>

#include "common/bytes.h"
#include "common/package_layout.h"
#include "installer/installer_main.h"
#include "installer/module_installer.h"
#include "tests/fake_support.h"
#include "tests/package_bytes.h"

namespace {

const int64_t kOldTime = 900000000;
const uint32_t kOldMode = 0750;

Bytes OldData() { return Pattern(1500, 3); }

// NEW changes a few bytes, drops a run, inserts one and appends a tail, so
// that every block kind occurs.
Bytes NewData() {
  Bytes data = OldData();
  for (size_t i = 100; i < 1000; i += 37) data[i] ^= 0x55;
  data.erase(data.begin() + 400, data.begin() + 470);
  Bytes insert = Pattern(90, 4);
  data.insert(data.begin() + 800, insert.begin(), insert.end());
  data.insert(data.end(), insert.begin(), insert.end());
  return data;
}

// One installation: the module's names, the files there before it (besides
// the package), and those a successful one leaves.
struct Scene {
  const char* name;
  std::string oldName, newName;
  FileSet before;
  FileSet after;
  uint16_t blockSize;
};

std::vector<Scene> Scenes() {
  Bytes o = OldData(), n = NewData(), mine = ToBytes("the user's own file");
  return {
      {"in place", "APP.EXE", "APP.EXE", {{"APP.EXE", o}},
       {{"APP.EXE", n}, {"APP.OLD", o}}, 16},
      {"in place, blocks beyond the standard buffer", "APP.EXE", "APP.EXE",
       {{"APP.EXE", o}}, {{"APP.EXE", n}, {"APP.OLD", o}}, 1100},
      {"to a new name", "APP.EXE", "APP2.EXE", {{"APP.EXE", o}},
       {{"APP.EXE", o}, {"APP2.EXE", n}}, 64},
      {"over a file that holds OLD", "OLD.EXE", "APP.EXE",
       {{"OLD.EXE", o}, {"APP.EXE", o}},
       {{"OLD.EXE", o}, {"OLD.OLD", o}, {"APP.EXE", n}}, 64},
      {"over the user's own file", "OLD.EXE", "APP.EXE",
       {{"OLD.EXE", o}, {"APP.EXE", mine}},
       {{"OLD.EXE", o}, {"APP.EXE", n}, {"APP.OLD", mine}}, 64},
  };
}

ModuleFixture FixtureOf(const Scene& s) {
  ModuleFixture fixture;
  fixture.oldName = s.oldName;
  fixture.newName = s.newName;
  fixture.oldData = OldData();
  fixture.newData = NewData();
  fixture.blockSize = s.blockSize;
  return fixture;
}

// Returns the package the installer's driver runs as: a stub, the module,
// padding and the directory.
Bytes PackageOf(const Bytes& module) {
  return PackageBytes(ToBytes("stub"), {module});
}

// The package file of the test that runs: its name and its contents.
std::string packageName;
Bytes packageBytes;

// Fills the fake platform with the files before `s` and the module, alone
// as PATCH.TRZ or, `asProgram`, in the package PATCH.EXE that runs.
void Prepare(const Scene& s, bool asProgram = false) {
  fake::Reset();
  Bytes module = BuildModule(FixtureOf(s));
  packageName = asProgram ? "PATCH.EXE" : "PATCH.TRZ";
  packageBytes = asProgram ? PackageOf(module) : module;
  fake::PutFile(packageName, packageBytes);
  fake::SetProgramPath(asProgram ? packageName : "");
  for (const auto& file : s.before)
    fake::PutFile(file.first, file.second, kOldTime, kOldMode);
}

ResultCode Install() {
  ModuleInstaller installer;
  installer.progress = {nullptr, nullptr};
  char oldSlot[kNameSlotSize] = {};
  char newSlot[kNameSlotSize] = {};
  return installer.InstallModule("PATCH.TRZ", oldSlot, newSlot);
}

// Tells whether some file of `files` other than `except` holds `data`.
bool Held(const FileSet& files, const Bytes& data, const std::string& except) {
  for (const auto& file : files)
    if (file.first != except && file.second == data) return true;
  return false;
}

// Checks what an installation that ended with `result` left. On success,
// NEW under the target's name with the module's times and the target's
// mode; otherwise the target as it was. Either way every other file keeps
// its contents, a new file is only ever a backup of what a file held, and
// what the target held is still held somewhere. With `exact`, a success
// leaves exactly the files of `after`. `gone` names a file the test made
// vanish.
void ExpectNothingLost(const Scene& s, ResultCode result, bool exact = false,
                       const std::string& gone = "") {
  FileSet now = AllFiles();
  if (gone != packageName) {
    EXPECT_EQ(Describe(now[packageName]), Describe(packageBytes))
        << "the package changed";
  }
  now.erase(packageName);
  if (result == kResultOk && exact) {
    EXPECT_EQ(Describe(now), Describe(s.after));
  }
  auto before = s.before.find(s.newName);
  fake::FileInfo target;
  bool hasTarget = fake::GetFile(s.newName, &target);
  if (result == kResultOk) {
    ASSERT_TRUE(hasTarget);
    EXPECT_EQ(Describe(target.data), Describe(NewData()));
    ModuleFixture module = FixtureOf(s);
    EXPECT_EQ(target.modifyTime, module.modifyTime);
    EXPECT_EQ(target.accessTime, module.accessTime);
    if (before != s.before.end()) {
      EXPECT_EQ(target.mode, kOldMode);
      EXPECT_TRUE(Held(now, before->second, s.newName))
          << "what the target held is lost";
    }
  } else if (before != s.before.end() && before->first != gone) {
    EXPECT_TRUE(hasTarget && target.data == before->second)
        << "the target lost what it held: "
        << (hasTarget ? Describe(target.data) : "missing");
    EXPECT_EQ(target.modifyTime, kOldTime) << "the target was touched";
  }
  for (const auto& file : s.before) {
    if (file.first == s.newName || file.first == gone) continue;
    auto found = now.find(file.first);
    EXPECT_TRUE(found != now.end() && found->second == file.second)
        << file.first << " lost what it held: "
        << (found == now.end() ? "missing" : Describe(found->second));
  }
  for (const auto& file : now) {
    if (s.before.count(file.first) || file.first == s.newName) continue;
    EXPECT_TRUE(Held(s.before, file.second, ""))
        << file.first << " left behind: " << Describe(file.second);
  }
  ExpectAllReleased();
}

TEST_F(FakeTest, InstallLosesNothingWhicheverCallFails) {
  for (const Scene& s : Scenes()) {
    SCOPED_TRACE(s.name);
    Prepare(s);
    ASSERT_EQ(Install(), kResultOk);
    ExpectNothingLost(s, kResultOk, true);
    uint32_t calls[fake::kOpCount];
    for (int k = 0; k < fake::kOpCount; ++k)
      calls[k] = fake::Calls(static_cast<fake::Op>(k));
    for (const Injection& fault :
         EveryFailure([&](fake::Op op) { return calls[op]; })) {
      SCOPED_TRACE(fault.Describe());
      Prepare(s);
      fault.Arm();
      ExpectNothingLost(s, Install());
      if (HasFailure()) return;  // one failing case says enough
    }
  }
}

// Returns the calls of kind `op` on `path` that installing `s` makes when
// nothing fails.
uint32_t CleanCallsOn(const Scene& s, fake::Op op, const std::string& path) {
  Prepare(s);
  Install();
  return fake::CallsOn(op, path);
}

// The named faults, each with the result it must end with.
struct Fault {
  const char* what;
  size_t scene;  // index into Scenes()
  std::function<void()> arm;
  ResultCode expected;
  const char* gone;  // a file the fault makes vanish, or ""
};

TEST_F(FakeTest, EachFaultEndsWithItsResult) {
  const std::vector<Scene> scenes = Scenes();
  const uint64_t module = BuildModule(FixtureOf(scenes[0])).size();
  const uint64_t old = OldData().size();
  const uint64_t news = NewData().size();
  const ModuleFixture texts = FixtureOf(scenes[4]);
  const uint32_t bitStream = static_cast<uint32_t>(
      kModuleHeaderSize + texts.producer.size() + texts.oldName.size() +
      texts.newName.size() + texts.comment.size());
  const uint32_t oldReads = CleanCallsOn(scenes[2], fake::kRead, "APP.EXE");
  const Fault faults[] = {
      {"a full disk during the backup", 0,
       [&] { fake::SetDiskSpace(module + old + old / 2); },
       kResultCantCreateNew, ""},
      {"a full disk while NEW is written", 0,
       [&] { fake::SetDiskSpace(module + 2 * old + news / 2); },
       kResultNewCorrupted, ""},
      {"a full disk that shows only at the flush", 0,
       [&] {
         fake::DeferWriteErrors(true);
         fake::SetDiskSpace(module + 2 * old + news / 2);
       },
       kResultNewCorrupted, ""},
      {"a short read of the package's header", 0,
       [] { fake::FailReadAt("PATCH.TRZ", 0); }, kResultInvalidModule, ""},
      {"a short read of the bit stream", 4,
       [&] { fake::FailReadAt("PATCH.TRZ", bitStream); }, kResultNewCorrupted,
       ""},
      {"a read error while OLD is checked", 2,
       [] { fake::FailReadAt("APP.EXE", 700, true); }, kResultIncorrectOld,
       ""},
      {"short reads of OLD while decoding", 2,
       [&] { fake::FailAt(fake::kRead, oldReads - 2, true, "APP.EXE"); },
       kResultNewCorrupted, ""},
      {"the package vanishes", 0, [] { fake::VanishOnOpen("PATCH.TRZ"); },
       kResultCantOpenPackage, "PATCH.TRZ"},
      // A file that cannot be read sums to 0, so it counts as a wrong OLD.
      {"OLD vanishes after its existence test", 2,
       [] { fake::VanishOnOpen("APP.EXE"); }, kResultIncorrectOld, "APP.EXE"},
      {"OLD vanishes before decoding", 2,
       [] { fake::VanishOnOpen("APP.EXE", 2); }, kResultCantOpenOld,
       "APP.EXE"},
      {"no file can be created", 0,
       [] { fake::FailAt(fake::kCreate, 1, true); }, kResultCantCreateNew, ""},
      {"no temporary file for NEW", 2,
       [] { fake::FailAt(fake::kCreate, 1, false, "APP2.EXE"); },
       kResultCantCreateNew, ""},
      {"the backup cannot be moved to its name", 0,
       [] { fake::FailAt(fake::kReplace, 1, false, "APP.OLD"); },
       kResultCantCreateNew, ""},
      {"NEW cannot be moved over the target", 0,
       [] { fake::FailAt(fake::kReplace, 1, false, "APP.EXE"); },
       kResultCantCreateNew, ""},
      {"NEW cannot be moved to a new name", 2,
       [] { fake::FailAt(fake::kReplace, 1, false, "APP2.EXE"); },
       kResultCantCreateNew, ""},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const Scene& s = scenes[f.scene];
    Prepare(s);
    f.arm();
    EXPECT_EQ(Install(), f.expected);
    EXPECT_GT(fake::Failures(), 0u) << "the fault never took effect";
    ExpectNothingLost(s, f.expected, false, f.gone);
  }
}

// The install reads no more than its data path needs: the module once, the
// file found under the target's name once (in place, for the backup copy
// whose writes give its sum) or twice (for its sum, then for a backup), OLD
// by the decoder and, when no backup stands for it, once for its sum. NEW,
// whose stream sums what it writes, is not read back.
TEST_F(FakeTest, TheInstallReadsEachFileOnlyAsOftenAsItMust) {
  const std::vector<Scene> scenes = Scenes();
  const uint64_t old = OldData().size();
  const uint64_t mine = scenes[4].before.at("APP.EXE").size();
  struct Case {
    size_t scene;
    uint64_t most;  // besides the module
  } cases[] = {
      {0, 2 * old},             // in place: the backup, the decoder
      {2, 2 * old},             // to a new name: OLD's sum, the decoder
      {3, 3 * old},             // over a file that holds OLD: as in place
      {4, 2 * old + 2 * mine},  // over the user's file: its sum and backup
  };
  for (const Case& c : cases) {
    const Scene& s = scenes[c.scene];
    SCOPED_TRACE(s.name);
    const uint64_t module = BuildModule(FixtureOf(s)).size();
    Prepare(s);
    ASSERT_EQ(Install(), kResultOk);
    EXPECT_LE(fake::BytesRead(), module + c.most);
  }
}

int RunInstaller() {
  char name[] = "PATCH.EXE";
  char* argv[] = {name, nullptr};
  return InstallerMain(1, argv);
}

TEST_F(FakeTest, AnInterruptionStopsTheInstallWithItsExitCode) {
  const Scene s = Scenes()[0];
  Prepare(s, true);
  ASSERT_EQ(RunInstaller(), 1) << fake::Console();
  const uint32_t all = fake::Operations();
  for (uint32_t n = 1; n <= all; ++n) {
    SCOPED_TRACE("interrupted after " + std::to_string(n) + " of " +
                 std::to_string(all) + " calls");
    Prepare(s, true);
    fake::InterruptAfter(n, 130);
    int exitCode = RunInstaller();
    EXPECT_TRUE(fake::InterruptsCaught());
    bool installed = fake::Contents(s.newName) == NewData();
    if (installed) {
      EXPECT_TRUE(exitCode == 1 || exitCode == 130) << exitCode;
    } else {
      EXPECT_EQ(exitCode, 130);
    }
    // Half-way through, the decoding is under way: it must stop.
    if (n == all / 2) {
      EXPECT_FALSE(installed);
    }
    ExpectNothingLost(s, installed ? kResultOk : kResultNewCorrupted);
    if (HasFailure()) return;
  }
}

TEST_F(FakeTest, AnUnwritableTargetEndsBeforeAnyBackup) {
  const std::vector<Scene> scenes = Scenes();
  struct Case {
    const char* what;
    size_t scene;
    std::function<void()> arm;
  } cases[] = {
      {"a read-only target", 0,
       [] { fake::PutFile("APP.EXE", OldData(), kOldTime, 0444); }},
      {"a read-only target of another name", 3,
       [] { fake::PutFile("APP.EXE", OldData(), kOldTime, 0444); }},
      {"a folder that takes no new names", 2,
       [] { fake::SetFolder("", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s = scenes[c.scene];
    Prepare(s);
    c.arm();
    FileSet before = AllFiles();
    EXPECT_EQ(Install(), kResultCantCreateNew);
    EXPECT_EQ(Describe(AllFiles()), Describe(before));
    ExpectAllReleased();
  }
}

// An in-place install through the driver asks each question once where
// its answer still stands: the package is opened for the directory, whose
// stream serves the module's header and texts, and again for the decoder's
// bit stream; the target is asked whether it may be written before its
// backup copy, and whether it is there and may be written before the
// backup is put in place; the backup name whether it is free before the
// copy and again before the copy moves there.
TEST_F(FakeTest, AnInstallAsksEachQuestionOnlyAsOftenAsItMust) {
  Prepare(Scenes()[0], true);
  ASSERT_EQ(RunInstaller(), 1) << fake::Console();
  EXPECT_EQ(fake::CallsOn(fake::kOpen, "PATCH.EXE"), 2u);
  EXPECT_EQ(fake::Lookups("APP.EXE"), 3u);
  EXPECT_EQ(fake::Lookups("APP.OLD"), 2u);
}

// A backup name that another program takes, in any case, while the backup
// copy is made is asked about again before the copy moves there: the copy
// goes under the next free name and the file that came keeps its bytes.
TEST_F(FakeTest, ABackupNameTakenDuringTheCopyIsNotReplaced) {
  const Scene s = Scenes()[0];
  const Bytes theirs = ToBytes("another program's file");
  Prepare(s);
  fake::AppearAt(fake::kCreate, 1, "app.old", theirs);
  ASSERT_EQ(Install(), kResultOk);
  EXPECT_EQ(Describe(fake::Contents("APP.OLD")), Describe(theirs));
  EXPECT_EQ(Describe(fake::Contents("APP.O0")), Describe(OldData()));
  EXPECT_EQ(Describe(fake::Contents("APP.EXE")), Describe(NewData()));
  ExpectAllReleased();
}

}  // namespace
