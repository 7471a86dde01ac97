// Modules as AssembleModule writes them: a coded one's body as
// CodedBodyBytes foretells it, at the flag shift kept, and streams longer
// than NEW itself; a 1.60 body in parts on several threads, the same bytes
// as one EncodePatch pass, and the same faults.
#include "tools/module_file.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support.h"
#include "tools/block_encoder.h"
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

ModuleRequest RequestLike(const ModuleFixture& f) {
  ModuleRequest r;
  r.producer = f.producer;
  r.oldName = f.oldName;
  r.newName = f.newName;
  r.password = f.password;
  r.scramble = (f.flags & kFlagAltKey) != 0;
  r.accessTime = f.accessTime;
  r.modifyTime = f.modifyTime;
  return r;
}

// A NEW of `size` bytes and 20 more than OLD, one byte changed in the
// middle (in a Merge); its last two blocks Merges that read what OLD still
// holds (4 bytes, then none).
ModuleFixture PastOldsEnd(uint32_t size) {
  ModuleFixture f;
  std::mt19937 rng(3);
  f.oldData = Noise(rng, size - 20);
  f.newData = f.oldData;
  f.newData[size / 2] ^= 1;
  Bytes tail = Noise(rng, 20);
  f.newData.insert(f.newData.end(), tail.begin(), tail.end());
  f.blockSize = 16;
  const uint32_t count = BlockCount(size, 16);
  f.blocks.assign(count, PatchBlock{kCopy, 0});
  f.blocks[size / 2 / 16].kind = kMerge;
  f.blocks[count - 2].kind = kMerge;
  f.blocks[count - 1].kind = kMerge;
  return f;
}

TEST(AssembleModule, BodyInPartsEqualsOnePass) {
  std::vector<ModuleFixture> fixtures = {PastOldsEnd(120), PastOldsEnd(3u << 20)};
  // Block sizes whose Merges leave the bit stream off byte boundaries; NEW
  // long enough to be cut into parts.
  for (uint16_t size : {1, 5, 61}) {
    TestPair pair = MakeTestPair(size, 3u << 20);
    ModuleFixture f;
    f.oldData = pair.oldData;
    f.newData = pair.newData;
    f.blockSize = size;
    f.blocks = SimpleBlocks(f.oldData, f.newData, size);
    f.password = "secret";
    f.flags = kFlagAltKey;
    fixtures.push_back(f);
  }
  for (const ModuleFixture& f : fixtures) {
    const Bytes expected = BuildModule(f);
    PatchInput in = InputOf(f.oldData, f.newData, f.blockSize);
    for (unsigned threads : {1u, 3u, 16u}) {
      ByteVector module;
      ASSERT_EQ(AssembleModule(RequestLike(f), in, f.blocks, &module, nullptr, threads),
                kEncodeOk);
      EXPECT_EQ(module, expected) << "block size " << f.blockSize << ", threads " << threads;
    }
  }
}

TEST(AssembleModule, FindsTheFaultsEncodePatchFinds) {
  // Faults in the middle and at the end of NEW, which lie in different
  // parts.
  const ModuleFixture base = PastOldsEnd(3u << 20);
  const uint32_t middle = (3u << 20) / 2 / 16, count = BlockCount(3u << 20, 16);
  struct Case {
    const char* what;
    std::vector<PatchBlock> blocks;
  };
  std::vector<PatchBlock> late = base.blocks, few = base.blocks, both, overrun = base.blocks,
                          seek = base.blocks;
  late[middle].kind = kCopy;  // a Copy over the changed byte
  few.pop_back();
  both = late;
  both.pop_back();
  overrun[count - 2].kind = kCopy;
  seek[middle + 1] = {kSeekCopy, kMaxSeekPosition + 1};
  const Case cases[] = {{"mismatch", late}, {"too few", few}, {"mismatch before too few", both},
                        {"overrun", overrun}, {"seek range", seek}};
  PatchInput in = InputOf(base.oldData, base.newData, base.blockSize);
  for (const Case& c : cases) {
    BitWriter bits(nullptr, 0, 0);
    ByteWriter literals(nullptr, 0);
    const EncodeResult expected = EncodePatch(in, c.blocks.data(),
                                              static_cast<uint32_t>(c.blocks.size()), &bits,
                                              &literals);
    ASSERT_NE(expected, kEncodeOk) << c.what;
    for (unsigned threads : {1u, 4u}) {
      ByteVector module;
      EXPECT_EQ(AssembleModule(RequestLike(base), in, c.blocks, &module, nullptr, threads),
                expected)
          << c.what << ", threads " << threads;
    }
  }
}

}  // namespace
