// --best: what it reports of its phases and of the whole run, the progress
// line's text of it, and coded modules no larger than the default mode's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"
#include "tools/block_search.h"
#include "tools/diff_job.h"
#include "tools/diff_options.h"
#include "tools/progress_text.h"
#include "tools/test_pairs.h"

namespace {

TEST(ProgressText, EstimatesTheWholeRunFromItsShareAndElseThePhase) {
  struct Case {
    SearchProgress p;
    double phaseSeconds, searchSeconds;
    const char* text;
  } cases[] = {
      {{"trying the sizes near the best", 3, 8, 0.25}, 4, 10,
       "trying the sizes near the best, 3 of 8, about 30 s left"},
      {{"encoding the finalists", 1, 4, -1}, 6, 20,
       "encoding the finalists, 1 of 4, about 18 s left in this phase"},
      {{"ranking the sizes", 0, 1, 0}, 0, 0, "ranking the sizes, 0 of 1"},
      {{"ranking the sizes", 0, 3, -1}, 5, 5, "ranking the sizes, 0 of 3"},
      {{"polishing", 9, 9, 1}, 2, 40, "polishing, 9 of 9"},
      {{"polishing", 8, 9, 0.999}, 2, 40, "polishing, 8 of 9, finishing"},
      {{"encoding the finalists", 40, 41, -1}, 8, 20,
       "encoding the finalists, 40 of 41, finishing this phase"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressText(c.p, c.phaseSeconds, c.searchSeconds), c.text);
}

TEST(SearchBlocks, BestTellsItsPhasesAndTheShareOfTheWholeRun) {
  // Too large for the exact program: every phase of the beam's search.
  TestPair pair = MakeTestPair(11, 200000);
  OldIndex index(pair.oldData.data(), static_cast<uint32_t>(pair.oldData.size()),
                 static_cast<uint32_t>(pair.oldData.size() - 1), 4);
  PatchInput in = InputOf(pair.oldData, pair.newData, 1);
  SearchSettings settings;
  settings.threads = 4;
  const uint64_t byDefault = SearchBlocks(in, index, settings).cost;
  settings.best = true;
  std::vector<SearchProgress> told;
  std::vector<std::string> phases;
  settings.progress = [&](const SearchProgress& p) {
    told.push_back(p);
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  };
  BlockChoice best = SearchBlocks(in, index, settings);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front().share, 0);
  EXPECT_EQ(told.back().share, 1);
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_NE(std::string(told[i].phase), "") << i;
    EXPECT_LE(told[i].done, told[i].total) << told[i].phase;
    if (i > 0) {
      EXPECT_GE(told[i].share, told[i - 1].share) << told[i].phase;
    }
  }
  const std::vector<std::string> expected = {
      "ranking the sizes", "encoding the finalists", "trying the sizes near the best",
      "encoding with the wide beam", "polishing"};
  EXPECT_EQ(phases, expected);
  // The polish splices its chunks into the path: what comes out must still
  // encode to the cost it claims, and beat no worse than the default mode.
  in.blockSize = best.blockSize;
  EXPECT_EQ(MeasureBody(in, best.blocks), BodyBytes(best.cost));
  EXPECT_LE(best.cost, byDefault);
}

TEST(PlanModule, BestCodedModuleIsNoLargerThanTheDefaultOne) {
  // --best weighs 1.60's bits; a coded module must still come out no
  // larger than the default mode's (on this pair --best alone codes longer).
  ScratchDir dir;
  TestPair pair = MakeTestPair(14, 120000);
  WriteFile(dir / "old", pair.oldData);
  WriteFile(dir / "new", pair.newData);
  DiffJob job;
  job.oldPath = dir / "old";
  job.newPath = dir / "new";
  job.request.oldName = job.request.newName = "APP.EXE";
  job.request.coded = true;
  job.search.threads = 4;
  DiffPlan plain, best;
  std::string error;
  ASSERT_EQ(PlanModule(job, &plain, &error), kDiffOk) << error;
  job.search.best = true;
  ASSERT_EQ(PlanModule(job, &best, &error), kDiffOk) << error;
  EXPECT_LE(best.module.size(), plain.module.size());
}

}  // namespace
