// Coded (1.61) modules of every block-size class installed by TRZSPU.EXE
// in DOSBox beside a 1.60 one, with a password, OLD read through seeks.
#include <gtest/gtest.h>

#include <random>

#include "tests/dos/dosbox_case.h"

namespace {

class DosCoded : public DosBoxTest {};

// `name`: OLD of `oldSize` bytes and NEW made of its blocks, each a Copy,
// a Merge that changes a byte or two, a SeekCopy anywhere, or a Literal.
ModuleFixture CodedProgram(const std::string& name, uint32_t oldSize, uint32_t blocks,
                           uint16_t blockSize, uint32_t seed) {
  std::mt19937 rng(seed);
  ModuleFixture f;
  f.coded = true;
  f.oldName = f.newName = name;
  f.oldData = Pattern(oldSize, seed);
  f.blockSize = blockSize;
  uint32_t at = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint32_t r = rng() % 8;
    BlockKind kind = r < 3 ? kCopy : r < 5 ? kMerge : r < 7 ? kSeekCopy : kLiteral;
    if (kind != kLiteral && (kind == kSeekCopy || at + blockSize > oldSize)) {
      kind = kSeekCopy;
      at = rng() % (oldSize - blockSize);
    }
    f.blocks.push_back({kind, at});
    for (uint32_t i = 0; i < blockSize; ++i) {
      uint8_t byte = kind == kLiteral ? static_cast<uint8_t>(rng()) : f.oldData[at + i];
      if (kind == kMerge && rng() % 7 == 0) byte ^= 0x21;
      f.newData.push_back(byte);
    }
    if (kind != kLiteral) at += blockSize;
  }
  return f;
}

TEST_F(DosCoded, CodedModulesOfEveryBlockSizeInstallBesideA160One) {
  std::vector<ModuleFixture> fixtures = {
      CodedProgram("TINY.DAT", 3000, 4000, 1, 1),
      CodedProgram("SMALL.DAT", 60000, 20000, 4, 2),
      CodedProgram("MID.DAT", 100000, 300, 1024, 3),
      CodedProgram("LARGE.DAT", 200000, 8, 30000, 4),
      GameFixture(),
  };
  fixtures[1].password = "Secret";
  for (const ModuleFixture& f : fixtures) ASSERT_NE(f.oldData, f.newData);
  DosBoxCase dos;
  HostPackage(dos / "", fixtures, "dos");
  for (const ModuleFixture& f : fixtures) WriteFile(dos / f.oldName, f.oldData);
  dos.Program("PATCH.EXE -PSecret", "1");
  ASSERT_TRUE(dos.Run());
  EXPECT_EQ(dos.ExitCode("1"), 1);
  for (const ModuleFixture& f : fixtures) {
    SCOPED_TRACE(f.oldName);
    EXPECT_TRUE(ReadFile(dos / f.oldName) == f.newData);
  }
}

}  // namespace
