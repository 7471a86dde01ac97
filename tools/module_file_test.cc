// Coded modules as AssembleModule writes them: the body CodedBodyBytes
// foretells, the flag shift kept, and streams longer than NEW itself.
#include "tools/module_file.h"

#include <gtest/gtest.h>

#include "tests/support.h"
#include "tools/test_pairs.h"

namespace {

PatchInput FixtureInput(const ModuleFixture& f) {
  return {f.oldData.data(), static_cast<uint32_t>(f.oldData.size()), f.newData.data(),
          static_cast<uint32_t>(f.newData.size()), f.blockSize};
}

std::vector<PatchBlock> BlocksOf(const ModuleFixture& f) {
  return f.blocks.empty() ? SimpleBlocks(f.oldData, f.newData, f.blockSize) : f.blocks;
}

// Returns AssembleModule's coded module of `f` at flag shift `shift` (0:
// the writer's choice); records a failure when it does not encode.
Bytes Assembled(const ModuleFixture& f, uint8_t shift) {
  ModuleRequest request;
  request.producer = f.producer;
  request.oldName = f.oldName;
  request.newName = f.newName;
  request.comment = f.comment;
  request.coded = true;
  request.flagShift = shift;
  request.accessTime = f.accessTime;
  request.modifyTime = f.modifyTime;
  ByteVector module;
  EXPECT_EQ(AssembleModule(request, FixtureInput(f), BlocksOf(f), &module), kEncodeOk);
  return module;
}

// One-byte SeekCopy blocks from all over a 1 MiB OLD: each codes in about
// three bytes, so the stream is three times as long as NEW.
ModuleFixture ScatteredSeeks() {
  ModuleFixture f;
  f.oldData = Pattern(1 << 20, 3);
  f.blockSize = 1;
  for (uint32_t i = 0; i < 20000; ++i) {
    uint32_t from = (i * 2654435761u) % f.oldData.size();
    f.newData.push_back(f.oldData[from]);
    f.blocks.push_back({kSeekCopy, from});
  }
  return f;
}

std::vector<ModuleFixture> Fixtures() {
  ModuleFixture changed = SmallFixture("SMALL.DAT", 7);
  TestPair pair = MakeTestPair(5, 60000);
  ModuleFixture edited;
  edited.oldData = pair.oldData;
  edited.newData = pair.newData;
  return {GameFixture(), changed, edited, ScatteredSeeks()};
}

TEST(AssembleCoded, TheForetoldBodyIsTheModulesAtTheShiftItKeeps) {
  bool otherThanTwo = false;
  for (const ModuleFixture& f : Fixtures()) {
    SCOPED_TRACE(f.newData.size());
    uint8_t shift = 0;
    const uint64_t body = CodedBodyBytes(FixtureInput(f), BlocksOf(f), &shift);
    const Bytes module = Assembled(f, 0);
    ModuleTexts texts = {f.producer.c_str(), f.oldName.c_str(), f.newName.c_str(),
                         f.comment.c_str()};
    EXPECT_EQ(module.size(), ModuleLength(texts, 0, 0) + body);
    EXPECT_EQ(Assembled(f, shift), module);
    for (uint8_t other : {2, 3, 5, 7}) EXPECT_GE(Assembled(f, other).size(), module.size());
    otherThanTwo = otherThanTwo || shift != 2;
  }
  // The writer's default, 2, is not always the shortest.
  EXPECT_TRUE(otherThanTwo);
}

TEST(AssembleCoded, AGivenShiftWritesWhatTheFixturesWriterWrites) {
  // The fixtures' writer measures first and takes shift 2; the scattered
  // seeks' stream is longer than the room AssembleModule gives at first.
  for (ModuleFixture f : Fixtures()) {
    SCOPED_TRACE(f.newData.size());
    f.coded = true;
    EXPECT_EQ(Assembled(f, 2), BuildModule(f));
  }
}

TEST(AssembleCoded, BlocksThatDoNotRebuildNewAreRefused) {
  ModuleFixture f = GameFixture();
  f.blocks = BlocksOf(f);
  f.blocks.pop_back();
  ModuleRequest request;
  request.coded = true;
  request.oldName = request.newName = "GAME.EXE";
  ByteVector module;
  for (uint8_t shift : {0, 3}) {
    request.flagShift = shift;
    EXPECT_EQ(AssembleModule(request, FixtureInput(f), f.blocks, &module), kEncodeTooFewBlocks);
  }
  EXPECT_EQ(CodedBodyBytes(FixtureInput(f), f.blocks), UINT64_MAX);
}

}  // namespace
