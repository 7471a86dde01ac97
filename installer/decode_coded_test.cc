// Coded (1.61) modules through the whole installation: random block
// programs at every block-size class and key, the smallest files, seeks
// past 16 MiB, readers of 1.60 only, and damaged or hand-made streams.
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/coded_model.h"
#include "common/module_format.h"
#include "installer/install_scratch.h"
#include "tests/support.h"

namespace {

// A random OLD file and a program over it: each block's kind drawn at
// random, NEW made from what the blocks take (Merges change a few bytes,
// seeks go anywhere in OLD).
ModuleFixture RandomProgram(uint32_t seed, uint32_t oldSize, uint32_t newSize,
                            uint16_t blockSize) {
  std::mt19937 rng(seed);
  ModuleFixture f;
  f.coded = true;
  f.blockSize = blockSize;
  for (uint32_t i = 0; i < oldSize; ++i) f.oldData.push_back(static_cast<uint8_t>(rng() % 5));
  uint32_t position = 0;
  while (f.newData.size() < newSize) {
    uint32_t length = std::min<uint32_t>(blockSize, newSize - static_cast<uint32_t>(f.newData.size()));
    BlockKind kind = static_cast<BlockKind>(rng() % 4);
    if (kind == kSeekCopy || (kind == kCopy && oldSize - std::min(position, oldSize) < length)) {
      if (oldSize < length) kind = kLiteral;
      else position = rng() % (oldSize - length + 1), kind = kSeekCopy;
    }
    f.blocks.push_back({kind, position});
    for (uint32_t i = 0; i < length; ++i) {
      bool there = kind != kLiteral && position < oldSize;
      uint8_t byte = there ? f.oldData[position] : static_cast<uint8_t>(rng());
      if (kind == kMerge && rng() % 4 == 0) byte = static_cast<uint8_t>(byte + rng() % 3 + 1);
      f.newData.push_back(byte);
      if (there) ++position;
    }
  }
  return f;
}

// Installs `module` over APP.EXE holding `oldData`. Returns the result and
// stores APP.EXE's bytes in `installed`.
ResultCode InstallOver(const Bytes& module, const Bytes& oldData, Bytes* installed,
                       const std::string& password = "") {
  InScratch scratch;
  EXPECT_TRUE(scratch.entered());
  WriteFile("PATCH.TRZ", module);
  WriteFile("APP.EXE", oldData);
  ResultCode result = Install("PATCH.TRZ", password).result;
  *installed = ReadFile("APP.EXE");
  return result;
}

TEST(CodedModule, RandomProgramsInstallAtEveryBlockSizeAndKey) {
  const struct {
    uint16_t blockSize;
    uint32_t oldSize, newSize;
    const char* password;
    uint8_t flags;
  } cases[] = {
      {1, 300, 500, "", 0},        {3, 2000, 3000, "pass", 0},
      {16, 5000, 7000, "", kFlagAltKey}, {64, 9000, 9000, "pass", kFlagAltKey},
      {1024, 40000, 50000, "", 0}, {1500, 30000, 20000, "pass", 0},
      {60000, 200000, 190000, "", kFlagAltKey},
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round, ++seed) {
      SCOPED_TRACE(testing::Message() << "block size " << c.blockSize << ", seed " << seed);
      ModuleFixture f = RandomProgram(seed, c.oldSize, c.newSize, c.blockSize);
      f.password = c.password;
      f.flags = c.flags;
      Bytes installed;
      EXPECT_EQ(InstallOver(BuildModule(f), f.oldData, &installed, c.password), kResultOk);
      EXPECT_EQ(installed, f.newData);
    }
  }
}

TEST(CodedModule, EmptyAndOneByteFilesInstall) {
  const struct {
    uint32_t oldSize, newSize;
  } cases[] = {{0, 1}, {1, 0}, {1, 1}, {0, 300}, {300, 0}, {300, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldSize << " to " << c.newSize);
    ModuleFixture f = RandomProgram(c.oldSize * 7 + c.newSize, c.oldSize, c.newSize, 16);
    if (f.newData == f.oldData) continue;
    Bytes installed;
    EXPECT_EQ(InstallOver(BuildModule(f), f.oldData, &installed), kResultOk);
    EXPECT_EQ(installed, f.newData);
  }
}

// OLD of 17 MiB; NEW deletes 100 bytes 16.5 MiB in, then takes a piece from
// the start of OLD again (a seek back of more than 16 MiB) and goes on.
TEST(CodedModule, SeeksReachPastSixteenMebibytesBothWays) {
  const uint32_t kBlock = 1024, kCut = (16u << 20) + (1u << 19);
  ModuleFixture f;
  f.coded = true;
  f.blockSize = kBlock;
  f.oldData = Pattern((17u << 20), 5);
  f.newData.assign(f.oldData.begin(), f.oldData.begin() + kCut);
  f.newData.insert(f.newData.end(), f.oldData.begin() + kCut + 100, f.oldData.begin() + kCut + 100 + 4 * kBlock);
  f.newData.insert(f.newData.end(), f.oldData.begin() + 7, f.oldData.begin() + 7 + 2 * kBlock);
  f.newData.insert(f.newData.end(), f.oldData.begin() + kCut + 100 + 4 * kBlock, f.oldData.end());
  f.blocks.assign(kCut / kBlock, {kCopy, 0});
  f.blocks.push_back({kSeekCopy, kCut + 100});
  f.blocks.insert(f.blocks.end(), 3, {kCopy, 0});
  f.blocks.push_back({kSeekCopy, 7});
  f.blocks.push_back({kCopy, 0});
  f.blocks.push_back({kSeekCopy, kCut + 100 + 4 * kBlock});
  while (f.blocks.size() * kBlock < f.newData.size()) f.blocks.push_back({kCopy, 0});
  Bytes module = BuildModule(f);
  EXPECT_LT(module.size(), 400u);
  Bytes installed;
  EXPECT_EQ(InstallOver(module, f.oldData, &installed), kResultOk);
  EXPECT_TRUE(installed == f.newData);
}

TEST(CodedModule, AReaderOfOnlyVersion160RefusesItAsAVersionMismatch) {
  ModuleFixture f = RandomProgram(3, 500, 500, 16);
  InScratch scratch;
  ASSERT_TRUE(scratch.entered());
  WriteFile("PATCH.TRZ", BuildModule(f));
  WriteFile("APP.EXE", f.oldData);
  for (int16_t readsCoded : {0, 1}) {
    SCOPED_TRACE(readsCoded);
    ModuleInstaller listing;
    listing.readsCoded = readsCoded;
    EXPECT_EQ(listing.ReadSummary("PATCH.TRZ"), readsCoded ? kResultOk : kResultVersionMismatch);
  }
  ModuleInstaller installer;
  installer.progress = {nullptr, nullptr};
  installer.readsCoded = 0;
  char oldSlot[kNameSlotSize] = {}, newSlot[kNameSlotSize] = {};
  EXPECT_EQ(installer.InstallModule("PATCH.TRZ", oldSlot, newSlot), kResultVersionMismatch);
  EXPECT_EQ(ReadFile("APP.EXE"), f.oldData);
}

// `module` with its streams replaced by `stream` and `literals` (the
// header's bitStreamLength and literalOffset follow).
Bytes WithStream(const Bytes& module, const Bytes& stream, const Bytes& literals = {}) {
  ModuleHeader h;
  DecodeModuleHeader(module.data(), &h);
  Bytes out(module.begin(), module.begin() + ModuleBodyOffset(h));
  StoreLe32(out.data() + kOffBitStreamLength, static_cast<uint32_t>(stream.size()));
  StoreLe32(out.data() + kOffLiteralOffset, static_cast<uint32_t>(out.size() + stream.size()));
  out.insert(out.end(), stream.begin(), stream.end());
  out.insert(out.end(), literals.begin(), literals.end());
  return out;
}

// docs/module_format.md's worked example, from its stored bytes.
TEST(CodedModule, WorkedExample) {
  ModuleFixture f;
  f.coded = true;
  f.blockSize = 4;
  f.oldData = ToBytes("ABCDEFGH");
  f.newData = ToBytes("ABCDExGHCDEFyz");
  f.blocks = {{kCopy, 0}, {kMerge, 0}, {kSeekCopy, 2}, {kLiteral, 0}};
  Bytes module = BuildModule(f);
  ModuleHeader h;
  DecodeModuleHeader(module.data(), &h);
  const Bytes stream = {0x00, 0x1E, 0x61, 0xBE, 0xAE, 0x0F, 0x16, 0x22, 0x78, 0x00, 0x00};
  EXPECT_EQ(Bytes(module.begin() + ModuleBodyOffset(h), module.end()), stream);
  Bytes installed;
  EXPECT_EQ(InstallOver(WithStream(module, stream, Bytes()), f.oldData, &installed),
            kResultOk);
  EXPECT_EQ(installed, f.newData);
}

// A stream coded by hand through the models: `code` puts the symbols.
template <class Code>
Bytes HandCoded(Code code) {
  Bytes stream(64);
  RangeEncoder coder(stream.data(), 64, 0);
  CodedModel model;
  InitCodedModel(&model);
  code(coder, model);
  stream.resize(coder.Finish());
  return stream;
}

TEST(CodedModule, DamagedStreamsEndAsCorruptedNew) {
  ModuleFixture f = RandomProgram(11, 3000, 4000, 16);
  Bytes module = BuildModule(f);
  ModuleHeader h;
  DecodeModuleHeader(module.data(), &h);
  Bytes stream(module.begin() + ModuleBodyOffset(h), module.end());
  Bytes installed;
  // Cut short: the decoder runs out of bytes before NEW is whole.
  Bytes cut(stream.begin(), stream.begin() + stream.size() / 2);
  EXPECT_EQ(InstallOver(WithStream(module, cut), f.oldData, &installed), kResultNewCorrupted);
  EXPECT_EQ(InstallOver(WithStream(module, {1, 2, 3}), f.oldData, &installed), kResultNewCorrupted);
  // Noise decodes to some program, never to NEW, and every block ends.
  std::mt19937 rng(5);
  for (int i = 0; i < 30; ++i) {
    Bytes noise(stream.size());
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(InstallOver(WithStream(module, noise), f.oldData, &installed), kResultNewCorrupted);
    EXPECT_EQ(installed, f.oldData);
  }
  // A seek magnitude of more than 32 bits, and a Merge flag 1 for a byte
  // past OLD's end.
  Bytes tooFar = HandCoded([](RangeEncoder& c, CodedModel& m) {
    c.EncodeDirect(0, kFlagShiftBits);
    c.EncodeTree(KindTree(&m), 2, kSeekCopy);
    c.EncodeTree(m.seekSize, kSeekSizeBits, 33);
  });
  // A seek to 14 bytes before OLD's end, then a Merge of 16 flags 1.
  const uint32_t at = static_cast<uint32_t>(f.oldData.size()) - 14;
  Bytes pastOld = HandCoded([&](RangeEncoder& c, CodedModel& m) {
    c.EncodeDirect(0, kFlagShiftBits);
    c.EncodeTree(KindTree(&m), 2, kSeekCopy);
    PushKind(&m, kSeekCopy);
    c.EncodeTree(m.seekSize, kSeekSizeBits, 12);
    c.EncodeBit(m.seekSign, 0);
    c.EncodeDirect(at - 16 - 2048, 11);
    c.EncodeTree(m.run[1], kRunSizeBits, 0);
    c.EncodeTree(KindTree(&m), 2, kMerge);
    c.EncodeBit(&m.mode[0], kMergeLiterals);
    for (uint32_t i = 0; i < 16; ++i) {
      c.EncodeBit(FlagProb(&m, i ? f.oldData[at + i - 1] : 0, i < 14 ? f.oldData[at + i] : 0), 1);
      PushFlag(&m, 1);
    }
  });
  for (const Bytes* s : {&tooFar, &pastOld}) {
    EXPECT_EQ(InstallOver(WithStream(module, *s), f.oldData, &installed), kResultNewCorrupted);
    EXPECT_EQ(installed, f.oldData);
  }
}

// Builds the module of `f`, expects its coded blocks to take at most
// `most` bytes and it to install NEW, and returns it.
Bytes BuildShortModule(const ModuleFixture& f, uint32_t most) {
  Bytes module = BuildModule(f);
  ModuleHeader h;
  DecodeModuleHeader(module.data(), &h);
  EXPECT_LE(h.bitStreamLength, most);
  Bytes installed;
  EXPECT_EQ(InstallOver(module, f.oldData, &installed), kResultOk);
  EXPECT_EQ(installed, f.newData);
  return module;
}

// Runs of Copy blocks at the lengths where their coding changes: 1, the
// bit counts' boundaries, the first direct bits, and a run that ends NEW
// in a short block.
TEST(CodedModule, CopyRunsInstallAtEveryLength) {
  for (uint32_t run : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 255u, 256u, 1000u}) {
    SCOPED_TRACE(run);
    std::mt19937 rng(run);
    ModuleFixture f;
    f.coded = true;
    f.blockSize = 4;
    for (uint32_t i = 0; i < 4 * run + 30; ++i) f.oldData.push_back(static_cast<uint8_t>(rng()));
    // The run, a Merge that changes one byte, and a run of 3 blocks and 2 bytes.
    f.newData.assign(f.oldData.begin(), f.oldData.begin() + 4 * run + 18);
    f.newData[4 * run + 1] ^= 0x40;
    f.blocks.assign(run, {kCopy, 0});
    f.blocks.push_back({kMerge, 0});
    for (int i = 0; i < 4; ++i) f.blocks.push_back({kCopy, 0});
    // Each run is a few bits, whatever its length.
    BuildShortModule(f, 10);
  }
}

// One run of 100,003 one-byte blocks is a few bytes; one block more than
// NEW has is refused, though OLD could fill it.
TEST(CodedModule, TheLongestRunCostsAFewBytesAndCannotPassNew) {
  ModuleFixture f;
  f.coded = true;
  f.blockSize = 1;
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < 100004; ++i) f.oldData.push_back(static_cast<uint8_t>(rng()));
  f.newData.assign(f.oldData.begin(), f.oldData.end() - 1);
  f.blocks.assign(f.newData.size(), {kCopy, 0});
  Bytes module = BuildShortModule(f, 12);
  Bytes installed;
  // 100,004 = 2^16 + 34468: bit count 17, two modelled bits (1 0), 14 direct.
  Bytes tooLong = HandCoded([](RangeEncoder& c, CodedModel& m) {
    c.EncodeDirect(0, kFlagShiftBits);
    c.EncodeTree(KindTree(&m), 2, kCopy);
    c.EncodeTree(m.run[0], kRunSizeBits, 16);
    c.EncodeBit(&m.runTop[16][1], 1);
    c.EncodeBit(&m.runTop[16][3], 0);
    c.EncodeDirect(100004 & 0x3FFF, 14);
  });
  EXPECT_EQ(InstallOver(WithStream(module, tooLong), f.oldData, &installed), kResultNewCorrupted);
  EXPECT_EQ(installed, f.oldData);
}

}  // namespace
