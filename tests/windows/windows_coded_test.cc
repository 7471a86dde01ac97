// Coded (1.61) modules and the Windows stub under wine: one beside a 1.60
// module in one package, both rebuilt exactly.
#include <gtest/gtest.h>

#include "tests/windows/wine_case.h"

namespace {

class WindowsCoded : public WineTest {};

TEST_F(WindowsCoded, InstallsACodedModuleBesideA160One) {
  ModuleFixture coded = GameFixture();
  coded.coded = true;
  coded.oldName = coded.newName = "CODED.EXE";
  coded.password = "Secret";
  coded.flags = kFlagAltKey;
  ModuleFixture plain = GameFixture();
  ScratchDir dir;
  std::string package = HostPackage(dir.path(), {coded, plain}, "windows");
  WriteFile(dir / "CODED.EXE", coded.oldData);
  WriteFile(dir / "GAME.EXE", plain.oldData);
  RunResult run = RunWine(package, {"-PSecret"}, dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_EQ(ReadFile(dir / "CODED.EXE"), coded.newData);
  EXPECT_EQ(ReadFile(dir / "GAME.EXE"), plain.newData);
}

}  // namespace
