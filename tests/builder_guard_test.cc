// End-to-end tests of what trz2exe leaves alone: a package name that is one
// of the inputs or no regular file is refused, an older package outlives
// every run that writes no new one, and options count wherever they stand.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support.h"

namespace {

// Compared byte for byte with the builder's output, so a change to its banner must be made here
// and in the copy in tests/builder_test.cc.
const char kBanner[] = "\nTRZ2EXE  V1.60 - TRZ to EXE converter (Linux)\n";

Bytes Module(uint32_t seed) {
  ModuleFixture fixture;
  fixture.oldData = Pattern(200, seed);
  fixture.newData = fixture.oldData;
  // NEW differs from OLD in this one byte; XOR with a nonzero value changes it whatever the seed
  // produced.
  fixture.newData[7] ^= 1;
  return BuildModule(fixture);
}

// Every entry of a folder: its kind, where a link points, and a file's bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Keyed by name, so comparing two snapshots finds an entry that was added or removed as well as
  // one that changed.
  std::map<std::string, std::string> entries;
  for (const std::string& name : ListFolder(folder)) {
    std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow links. With stat, a symlink replaced by a regular file of the same
    // bytes would go unnoticed.
    lstat(path.c_str(), &st);
    std::string& entry = entries[name];
    if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      // readlink writes no terminator; the zeroed array and the byte held back supply it.
      readlink(path.c_str(), target, sizeof target - 1);
      entry = std::string("link to ") + target;
    } else if (S_ISREG(st.st_mode)) {
      Bytes data = ReadFile(path);
      entry = "file " + std::string(data.begin(), data.end());
    } else {
      // Folders and FIFOs are recorded by kind alone: opening a FIFO to read could block until a
      // writer appears. What lies inside a folder is therefore not covered.
      entry = "other";
    }
  }
  return entries;
}

RunResult Builder(const std::vector<std::string>& args, const std::string& cwd) {
  // The program goes by its built path while `cwd` is the scratch folder, so relative names in
  // `args` resolve there.
  std::vector<std::string> argv = {BuiltProgram("trz2exe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, cwd);
}

TEST(BuilderGuardTest, PackageNameThatIsAnInputIsRefused) {
  // The names differ but the files are the same: by letter case, through a symlink, or through a
  // hard link. The message repeats the input as typed, except for a pattern, where it gives the
  // name found: "*link" yields "hardlink", which comes before "symlink".
  struct Case {
    std::vector<std::string> args;  // the last names the package
    std::string message;
  } cases[] = {
      {{"*.TRZ", "B.TRZ"}, "Can't write B.TRZ: it is the input B.TRZ !\n"},
      {{"A.TRZ", "./b.trz", "B.TRZ"}, "Can't write B.TRZ: it is the input ./b.trz !\n"},
      {{"A.TRZ", "symlink"}, "Can't write symlink: it is the input A.TRZ !\n"},
      {{"A.TRZ", "hardlink"}, "Can't write hardlink: it is the input A.TRZ !\n"},
      {{"B.TRZ", "*link", "old"}, "Can't write old: it is the input hardlink !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    WriteFile(dir / "A.TRZ", Module(1));
    WriteFile(dir / "B.TRZ", Module(2));
    // The link's target is relative and resolves in the link's own folder; the two hard links
    // below share the file itself with A.TRZ.
    ASSERT_EQ(symlink("A.TRZ", (dir / "symlink").c_str()), 0);
    ASSERT_EQ(link((dir / "A.TRZ").c_str(), (dir / "hardlink").c_str()), 0);
    ASSERT_EQ(link((dir / "A.TRZ").c_str(), (dir / "old").c_str()), 0);
    // Taken once all the links exist, so that any difference later is the builder's doing.
    auto before = Snapshot(dir.path());
    RunResult r = Builder(c.args, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + c.message);
    // Besides the inputs' bytes, this proves that a refused run leaves no temporary file behind.
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(BuilderGuardTest, PackageNameThatIsNoRegularFileIsRefused) {
  ScratchDir dir;
  WriteFile(dir / "A.TRZ", Module(1));
  mkdir((dir / "folder").c_str(), 0755);
  WriteFile(dir / "folder/kept", ToBytes("kept"));
  // A FIFO without a reader would block a builder that opened it for writing, so the refusal has
  // to come before any such open.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto before = Snapshot(dir.path());
  for (std::string name : {"folder", "fifo", "/dev/null"}) {
    SCOPED_TRACE(name);
    RunResult r = Builder({"A.TRZ", name}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + ("Can't write " + name + ": not a regular file !\n"));
    EXPECT_EQ(Snapshot(dir.path()), before);
    // The snapshot shows a folder only as "other", so the file inside is checked on its own.
    EXPECT_EQ(ReadFile(dir / "folder/kept"), ToBytes("kept"));
  }
  struct stat st;
  // The device lies outside the scratch folder and its snapshots. A run with enough rights that
  // renamed a finished package over it would leave a regular file here.
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(BuilderGuardTest, RunWithoutModulesKeepsWhatIsThere) {
  // In each case the last name already exists in the folder, and no input is an acceptable module.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // The package and the module swapped.
      {{"patch", "GAME.TRZ"},
       "- Adding: patch\n   Invalid TRZ file!\nNo files found!\n"},
      {{"gone", "GAME.TRZ"}, "- Adding: gone\n   Can't open gone !\nNo files found!\n"},
      {{"notes.txt", "none*", "patch"},
       "- Adding: notes.txt\n   Invalid TRZ file!\n- Nothing matches none*\n"
       "No files found!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir dir;
    WriteFile(dir / "GAME.TRZ", Module(1));
    // This text serves twice: as the older package that must survive, and as an input that is no
    // module when the names are swapped.
    WriteFile(dir / "patch", ToBytes("an older package"));
    WriteFile(dir / "notes.txt", ToBytes("not a module"));
    auto before = Snapshot(dir.path());
    RunResult r = Builder(c.args, dir.path());
    // 100 means that nothing could be packed, unlike the 1 for a package name that is refused.
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Stops the builder with `signal` at moments spread over its run; the older
// package under its name is always either kept whole or replaced whole.
void StopDuringTheRun(int signal, bool leavesNoTemporaryFile) {
  ScratchDir dir;
  Bytes big = Module(1);
  // At 16 MiB, writing the package takes long enough for some of the signals to arrive before it
  // is complete.
  big.resize(16 << 20, 0x5A);  // the builder looks at the header alone
  WriteFile(dir / "big.trz", big);
  // An undisturbed run supplies the complete package that the interrupted runs are compared with.
  ASSERT_EQ(Pack({"big.trz"}, "whole", dir.path()).exitCode, 0);
  const Bytes whole = ReadFile(dir / "whole");
  const Bytes older = ToBytes("an older package");
  int kept = 0;
  // Thirteen runs, with delays from 0 to 36 milliseconds.
  for (int ms = 0; ms <= 36; ms += 3) {
    SCOPED_TRACE(ms);
    // Written anew each time, because the run before may have replaced it.
    WriteFile(dir / "patch", older);
    // The shell starts the builder in the background, sleeps, signals it and waits for it, so the
    // exit code is the builder's own, or 128 plus the signal's number if the signal ended it. The
    // program's path arrives as $0.
    RunResult r = Run({"/bin/bash", "-c",
                       "\"$0\" big.trz patch & sleep " + std::to_string(ms / 1000.0) +
                           "; kill -" + std::to_string(signal) + " $!; wait $!",
                       BuiltProgram("trz2exe")},
                      dir.path());
    Bytes now = ReadFile(dir / "patch");
    EXPECT_TRUE(now == older || now == whole) << now.size() << " bytes";
    kept += now == older;
    // SIGKILL cannot be caught, so after it a temporary file may remain; after SIGTERM the folder
    // must hold just these three files.
    if (leavesNoTemporaryFile) {
      EXPECT_EQ(ListFolder(dir.path()),
                (std::vector<std::string>{"big.trz", "patch", "whole"}));
      // A run that left the older package in place must not report success.
      if (now == older) {
        EXPECT_NE(r.exitCode, 0) << r.out;
      }
    }
  }
  // If every run had finished before its signal, the loop would have shown nothing about
  // interruption.
  EXPECT_GT(kept, 0);
}

TEST(BuilderGuardTest, KillKeepsTheOlderPackage) { StopDuringTheRun(SIGKILL, false); }

TEST(BuilderGuardTest, StopRequestRemovesTheTemporaryFile) {
  StopDuringTheRun(SIGTERM, true);
}

TEST(BuilderGuardTest, OptionsCountWhereverTheyStand) {
  ScratchDir dir;
  const Bytes module = Module(1);
  WriteFile(dir / "a.trz", module);
  // The same bytes as a.trz, so one comparison below serves whichever module was packed. A name
  // with leading dashes gets through as an input only after "--".
  WriteFile(dir / "--x.trz", module);
  const std::string dosStub = BuiltProgram("dos/TRZSPU.EXE");
  const Bytes hostStub = ReadFile(BuiltProgram("trzspu"));
  // An unknown option wins even over --help, and both leave the folder as it was. An empty `stub`
  // stands for the host's own stub, the default target.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string shown;    // a part of the output
    std::string package;  // the package written, or empty
    std::string stub;     // the stub it begins with
  } cases[] = {
      {{"a.trz", "--target=amiga", "patch"}, 100, "\nUnknown target amiga !\n", "", ""},
      {{"a.trz", "patch", "--bogus"}, 100, "\nUnknown option --bogus !\n", "", ""},
      {{"--bogus", "--help"}, 100, "\nUnknown option --bogus !\n", "", ""},
      {{"a.trz", "patch", "--help"}, 0, "2 written, but inputs were left out;", "", ""},
      {{"--", "--x.trz", "patch"}, 0, "- Adding: --x.trz\nDone.\n", "patch", ""},
      {{"a.trz", "--", "--help"}, 0, "- Adding: a.trz\nDone.\n", "--help", ""},
      {{"a.trz", "--target=linux", "patch"}, 0, "Done.\n", "patch", BuiltProgram("trzspu")},
      {{"a.trz", "--target=dos", "patch"}, 0, "Done.\n", "patch", dosStub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    if (c.stub == dosStub && !Exists(dosStub)) continue;  // built without DOS
    RunResult r = Builder(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    std::vector<std::string> expected = {"--x.trz", "a.trz"};
    if (!c.package.empty()) expected.push_back(c.package);
    // Needed because a package named "--help" belongs before "--x.trz", not at the end where it
    // was appended.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(dir.path()), expected);
    if (c.package.empty()) continue;
    Bytes package = ReadFile(dir / c.package);
    Bytes stub = c.stub.empty() ? hostStub : ReadFile(c.stub);
    // Strictly greater, since more than the stub and the module must follow. Being fatal, it also
    // keeps the two comparisons below within the package.
    ASSERT_GT(package.size(), stub.size() + module.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
    EXPECT_TRUE(std::equal(module.begin(), module.end(), package.begin() + stub.size()));
    // The next case expects to find only the two modules in the folder.
    unlink((dir / c.package).c_str());
  }
}

}  // namespace
