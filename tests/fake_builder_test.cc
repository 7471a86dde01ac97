// BuilderMain over the fake platform, failing at every call in turn and on
// a disk that fills up: an earlier package of the output's name stays as it
// was unless the new one is complete.
#include <string>
#include <vector>

#include "builder/builder_main.h"
#include "builder/installer_image.h"
#include "common/bytes.h"
#include "common/package_layout.h"
#include "tests/fake_support.h"
#include "tests/package_bytes.h"

namespace {

const Bytes kEarlierPackage = ToBytes("an earlier package, still wanted");

// Two modules, their package, and the earlier package under its name.
struct Inputs {
  Bytes a, b;
  Bytes package;  // of both
  Bytes onlyA, onlyB;
};

Bytes TestModule(uint32_t seed, size_t size) {
  ModuleFixture fixture;
  fixture.oldData = Pattern(size, seed);
  fixture.newData = Pattern(size, seed + 1);
  return BuildModule(fixture);
}

// Returns the package the builder must write: the default stub, the
// modules, zero padding and the directory.
Bytes PackageOf(const std::vector<Bytes>& modules) {
  const InstallerImage& stub = kInstallerImages[0];
  return PackageBytes(Bytes(stub.bytes, stub.bytes + stub.size), modules);
}

Inputs Prepare() {
  Inputs in;
  in.a = TestModule(1, 3000);
  in.b = TestModule(5, 9000);
  in.package = PackageOf({in.a, in.b});
  in.onlyA = PackageOf({in.a});
  in.onlyB = PackageOf({in.b});
  fake::Reset();
  fake::PutFile("A.TRZ", in.a);
  fake::PutFile("B.TRZ", in.b);
  fake::PutFile("PATCH.EXE", kEarlierPackage);
  return in;
}

int Build(std::vector<std::string> args) {
  args.insert(args.begin(), "trz2exe");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return BuilderMain(static_cast<int>(args.size()), argv.data());
}

int BuildBoth() { return Build({"A.TRZ", "B.TRZ", "PATCH.EXE"}); }

// Checks what a run that ended with `exitCode` left: the whole package when
// it succeeded, one that lacks a module when it says so (2), the earlier one
// otherwise; the inputs untouched, and no other file.
void ExpectNothingLost(const Inputs& in, int exitCode) {
  Bytes package = fake::Contents("PATCH.EXE");
  if (exitCode == 0) {
    EXPECT_EQ(Describe(package), Describe(in.package)) << "exit code 0";
  } else if (exitCode == 2) {
    EXPECT_TRUE(package == in.onlyA || package == in.onlyB)
        << "exit code 2 without a package of the other modules";
  } else {
    EXPECT_EQ(Describe(package), Describe(kEarlierPackage))
        << "exit code " << exitCode;
  }
  FileSet expected = {{"A.TRZ", in.a}, {"B.TRZ", in.b}, {"PATCH.EXE", package}};
  EXPECT_EQ(Describe(AllFiles()), Describe(expected)) << "exit code " << exitCode;
  if (exitCode == 0 || exitCode == 2) {
    fake::FileInfo info;
    ASSERT_TRUE(fake::GetFile("PATCH.EXE", &info));
    EXPECT_NE(info.mode & 0111, 0u) << "a package the system cannot run";
  }
  ExpectAllReleased();
}

// Runs the builder with each failure of the calls a run makes when nothing
// fails, those `chosen` picks, and checks that nothing is lost.
template <typename Choose>
void SweepFailures(Choose chosen) {
  Inputs in = Prepare();
  ASSERT_EQ(BuildBoth(), 0) << fake::Stdout();
  ExpectNothingLost(in, 0);
  uint32_t calls[fake::kOpCount];
  for (int k = 0; k < fake::kOpCount; ++k)
    calls[k] = fake::Calls(static_cast<fake::Op>(k));
  for (const Injection& fault :
       EveryFailure([&](fake::Op op) { return calls[op]; })) {
    if (!chosen(fault)) continue;
    SCOPED_TRACE(fault.Describe());
    Prepare();
    fault.Arm();
    ExpectNothingLost(in, BuildBoth());
    if (::testing::Test::HasFailure()) return;
  }
}

bool LastingRead(const Injection& fault) {
  return fault.op == fake::kRead && fault.lasting;
}

TEST_F(FakeTest, BuilderLosesNothingWhicheverCallFails) {
  SweepFailures([](const Injection& fault) { return !LastingRead(fault); });
}

// A read error that lasts while a module is copied ends the copy early.
TEST_F(FakeTest, AModuleThatCannotBeReadWholeIsNoSuccess) {
  SweepFailures(LastingRead);
}

TEST_F(FakeTest, ADiskThatFillsWhileModulesAreCopiedKeepsTheEarlierPackage) {
  Inputs in = Prepare();
  uint64_t inputs = in.a.size() + in.b.size();
  // Room for the earlier package and a new one cut short in either module.
  for (uint64_t room : {in.package.size() / 4, in.package.size() - 600}) {
    SCOPED_TRACE(room);
    for (bool deferred : {false, true}) {
      Prepare();
      fake::DeferWriteErrors(deferred);
      fake::SetDiskSpace(inputs + kEarlierPackage.size() + room);
      EXPECT_EQ(BuildBoth(), 1);
      EXPECT_NE(fake::Stdout().find("Can't write PATCH.EXE"), std::string::npos)
          << fake::Stdout();
      ExpectNothingLost(in, 1);
    }
  }
}

TEST_F(FakeTest, NoModuleFoundKeepsTheEarlierPackage) {
  Inputs in = Prepare();
  fake::PutFile("NOTES.TXT", ToBytes("not a module"));
  EXPECT_NE(Build({"NOTES.TXT", "MISSING.TRZ", "PATCH.EXE"}), 0);
  FileSet expected = {{"A.TRZ", in.a}, {"B.TRZ", in.b},
                      {"NOTES.TXT", ToBytes("not a module")},
                      {"PATCH.EXE", kEarlierPackage}};
  EXPECT_EQ(Describe(AllFiles()), Describe(expected));
  ExpectAllReleased();
}

}  // namespace
