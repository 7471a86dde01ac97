// The host builder's warning, for the DOS targets, about module names that
// DOS cannot open; the package is written all the same.
#include <gtest/gtest.h>

#include "tests/dos/dosbox_case.h"

namespace {

// A module storing `oldName` and `newName`.
Bytes Module(const std::string& oldName, const std::string& newName) {
  ModuleFixture fixture;
  fixture.oldName = oldName;
  fixture.newName = newName;
  fixture.oldData = Pattern(500, 7);
  fixture.newData = fixture.oldData;
  // One flipped bit makes NEW differ from OLD; the tests here look only at the names.
  fixture.newData[10] ^= 1;
  return BuildModule(fixture);
}

TEST(DosNames, WarnsAboutEachNameThatIsNot83AndStillWritesThePackage) {
  // The accepted rows show that lower case, "..", and both kinds of slash are fine. The others
  // each break 8.3 somewhere: two dots, a folder of ten characters, a space or a plus sign, an
  // extension of four characters or none after the dot, and an empty part between two backslashes.
  struct Case {
    std::string oldName, newName;
    std::vector<std::string> warned;  // the names the warning names
  } cases[] = {
      {"GAME.EXE", "GAME.EXE", {}},
      {"data\\LEVEL1.dat", "..\\A/B.C", {}},
      {"game-1.0.exe", "GAME.EXE", {"OLD name \"game-1.0.exe\""}},
      {"GAME.EXE", "LONGFOLDER\\GAME.EXE", {"NEW name \"LONGFOLDER\\GAME.EXE\""}},
      {"MY GAME.EXE", "A+B.EXE",
       {"OLD name \"MY GAME.EXE\"", "NEW name \"A+B.EXE\""}},
      {"GAME.EXEC", "GAME.", {"OLD name \"GAME.EXEC\"", "NEW name \"GAME.\""}},
      {"A.B.C", "DIR\\\\X", {"OLD name \"A.B.C\"", "NEW name \"DIR\\\\X\""}},
  };
  for (const char* target : {"--target=dos", "--target=dos+windows"}) {
    for (const Case& c : cases) {
      ScratchDir dir;
      WriteFile(dir / "M.TRZ", Module(c.oldName, c.newName));
      RunResult r = ::Run({BuiltProgram("trz2exe"), target, "M.TRZ", "P.EXE"},
                          dir.path());
      // A builder that does not know the target prints this and the case is skipped.
      if (r.out.find("Unknown target") != std::string::npos) continue;
      SCOPED_TRACE(std::string(target) + " " + c.oldName + " " + c.newName);
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_TRUE(Exists(dir / "P.EXE"));
      size_t warnings = 0;
      // Stepping one past each match keeps find from returning the same warning forever.
      for (size_t at = 0; (at = r.out.find("Warning: M.TRZ: the ", at)) !=
                          std::string::npos; ++at)
        ++warnings;
      // The count rules out extra warnings, and the loop below ties each expected one to its name
      // and its OLD or NEW side.
      EXPECT_EQ(warnings, c.warned.size()) << r.out;
      for (const std::string& name : c.warned)
        EXPECT_NE(r.out.find("Warning: M.TRZ: the " + name), std::string::npos)
            << r.out;
    }
  }
  // Other targets store any name without a word.
  ScratchDir dir;
  // Both names have two dots, so a DOS target would warn about each.
  WriteFile(dir / "M.TRZ", Module("game-1.0.exe", "game-1.1.exe"));
  RunResult host = ::Run({BuiltProgram("trz2exe"), "M.TRZ", "P"}, dir.path());
  EXPECT_EQ(host.exitCode, 0);
  EXPECT_EQ(host.out.find("Warning"), std::string::npos) << host.out;
}

}  // namespace
