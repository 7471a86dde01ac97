// The decoder over modules of many far seeks, on the fake platform: NEW
// comes out as block by block while OLD is read in a few long reads, in
// batches of every bound, with the bits cut anywhere as without a gather,
// and with memory short, OLD cut short or its reads failing.
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_format.h"
#include "common/module_writer.h"
#include "installer/decode_patch.h"
#include "installer/far_gather.h"
#include "platform/platform.h"
#include "tests/fake_support.h"

namespace {

// A block program and the NEW file it makes from OLD.
struct Program {
  Bytes oldData, newData;
  std::vector<PatchBlock> blocks;
  uint16_t blockSize;
};

// Returns `seeks` SeekCopy blocks into a noise OLD of `oldSize` bytes, one
// in `farEvery` to a random place and the others a few bytes past where the
// last piece ended, each followed by up to `most` Copy blocks and, now and
// then, a Merge or a Literal block: pieces of every length up to
// (most + 2) blocks.
Program Scattered(uint32_t seeks, uint16_t blockSize, uint32_t most,
                  uint32_t oldSize, uint32_t farEvery = 1) {
  Program p;
  p.blockSize = blockSize;
  p.oldData = Pattern(oldSize, 7);
  std::mt19937 random(seeks ^ blockSize);
  uint32_t reach = oldSize - (most + 2) * blockSize - 8;
  uint32_t at = 0;
  for (uint32_t s = 0; s < seeks; ++s) {
    at = s % farEvery == 0 ? random() % reach : at + random() % 8;
    if (at >= reach) at = 0;
    p.blocks.push_back({kSeekCopy, at});
    uint32_t copies = random() % (most + 1);
    for (uint32_t c = 0; c < copies; ++c) p.blocks.push_back({kCopy, 0});
    uint32_t extra = random() % 4;
    if (extra == 1) p.blocks.push_back({kMerge, 0});
    if (extra == 2) p.blocks.push_back({kLiteral, 0});
    uint32_t length = (copies + 1 + (extra == 1)) * blockSize;
    Bytes piece(p.oldData.begin() + at, p.oldData.begin() + at + length);
    at += length;
    if (extra == 1) piece[length - 1] ^= 0x5A;  // the Merge takes a literal
    if (extra == 2) piece.resize(length + blockSize, static_cast<uint8_t>(s));
    p.newData.insert(p.newData.end(), piece.begin(), piece.end());
  }
  return p;
}

// Returns `seeks` SeekCopy blocks of 1 KiB into a noise OLD, each to a
// random place; every third is followed by five Merge blocks, which each
// take a literal now and then: batches that end for their flags.
Program MergeHeavy(uint32_t seeks) {
  Program p;
  p.blockSize = 1024;
  p.oldData = Pattern(3 << 20, 11);
  std::mt19937 random(seeks);
  for (uint32_t s = 0; s < seeks; ++s) {
    uint32_t at = random() % (p.oldData.size() - 8 * 1024);
    uint32_t merges = s % 3 == 2 ? 5 : 0;
    p.blocks.push_back({kSeekCopy, at});
    for (uint32_t m = 0; m < merges; ++m) p.blocks.push_back({kMerge, 0});
    Bytes piece(p.oldData.begin() + at, p.oldData.begin() + at + (merges + 1) * 1024);
    for (uint32_t i = 1024; i < piece.size(); i += 97 + random() % 200) piece[i] ^= 0xA5;
    p.newData.insert(p.newData.end(), piece.begin(), piece.end());
  }
  return p;
}

struct Outcome {
  bool complete = false;
  Bytes newData;
  uint32_t oldReads = 0;
  uint32_t bitReads = 0;
  uint32_t marks = 0;
  uint32_t bitBytes = 0;  // the whole bit stream's length
  uint32_t literalBytes = 0;  // the whole literal stream's length
};

void CountMark(void* context, ProgressEvent event) {
  if (event == kProgressStep) ++*static_cast<uint32_t*>(context);
}

// Decodes `p` against the file "old" (its OLD unless the caller put
// another), its bit stream cut to `bitBytes` when that is not 0, its
// literals to `literalBytes` when that is not 0.
Outcome Decode(const Program& p, uint32_t bitBytes = 0, uint32_t literalBytes = 0) {
  PatchInput input = {p.oldData.data(), static_cast<uint32_t>(p.oldData.size()),
                      p.newData.data(), static_cast<uint32_t>(p.newData.size()),
                      p.blockSize};
  Bytes bits(p.blocks.size() * 4 + p.newData.size() / 4 + 16);
  Bytes literals(p.newData.size() + 16);
  BitWriter bitWriter(bits.data(), static_cast<uint32_t>(bits.size()), 0);
  ByteWriter literalWriter(literals.data(), static_cast<uint32_t>(literals.size()), 0);
  EXPECT_EQ(EncodePatch(input, p.blocks.data(), static_cast<uint32_t>(p.blocks.size()),
                        &bitWriter, &literalWriter),
            kEncodeOk);
  bits.resize(bitWriter.Finish());
  literals.resize(literalWriter.length());

  ModuleHeader header;
  InitModuleHeader(&header);
  header.blockSize = p.blockSize;
  header.newFileSize = static_cast<uint32_t>(p.newData.size());
  header.blockCount = static_cast<uint32_t>(p.blocks.size());
  header.bitStreamLength = static_cast<uint32_t>(bits.size());
  header.literalOffset = kModuleHeaderSize + header.bitStreamLength;
  Bytes module(kModuleHeaderSize + bits.size() + literals.size(), 0);
  std::copy(bits.begin(), bits.end(), module.begin() + kModuleHeaderSize);
  std::copy(literals.begin(), literals.end(),
            module.begin() + kModuleHeaderSize + bits.size());
  fake::PutFile("bits", module);
  if (literalBytes != 0) module.resize(kModuleHeaderSize + bits.size() + literalBytes);
  fake::PutFile("module", module);
  if (bitBytes != 0) header.bitStreamLength = bitBytes;

  Outcome out;
  out.bitBytes = static_cast<uint32_t>(bits.size());
  out.literalBytes = static_cast<uint32_t>(literals.size());
  PlatformFile* moduleFile = FileOpenRead("module");
  PlatformFile* bitsFile = FileOpenRead("bits");
  PlatformFile* oldFile = FileOpenRead("old");
  PlatformFile* newFile = FileCreate("new", false);
  uint32_t readsBefore = fake::CallsOn(fake::kRead, "old");
  PatchStreams streams = {oldFile, newFile, moduleFile, bitsFile};
  out.complete = DecodePatch(header, 0, 0, 1000, streams, {CountMark, &out.marks});
  out.oldReads = fake::CallsOn(fake::kRead, "old") - readsBefore;
  out.bitReads = fake::CallsOn(fake::kRead, "bits");
  for (PlatformFile* file : {moduleFile, bitsFile, oldFile, newFile}) FileClose(file);
  out.newData = fake::Contents("new");
  return out;
}

class FarGatherTest : public FakeTest {};

// Every length a short piece may have moves just its bytes, whatever words
// its tail takes.
TEST(CopyPiece, EachLengthCopiesItsBytesAndNoMore) {
  const Bytes from = Pattern(64, 3);
  for (uint32_t count = 0; count <= 40; ++count) {
    SCOPED_TRACE(count);
    Bytes to(64, 0xEE);
    CopyPiece(to.data() + 8, from.data(), count);
    Bytes expected(64, 0xEE);
    std::copy(from.begin(), from.begin() + count, expected.begin() + 8);
    EXPECT_TRUE(to == expected);
  }
}

TEST_F(FarGatherTest, ManyFarSeeksReadOldInFewReads) {
  struct Case {
    const char* what;
    uint32_t seeks;
    uint16_t blockSize;
    uint32_t most;      // Copy blocks after a seek
    uint32_t farEvery;  // one seek in this many goes far
    uint64_t memory;    // MemAlloc's bound, 0 for none
    bool fewReads;
  } cases[] = {
      {"short pieces, one batch", 3000, 16, 3, 1, 0, true},
      {"more seeks than a batch holds", 110000, 4, 2, 1, 0, true},
      {"pieces of up to 4 KiB fill the arena", 2500, 64, 62, 1, 0, true},
      {"pieces too long to hold", 300, 256, 40, 1, 0, false},
      {"mostly near seeks: the OLD stream's", 3000, 16, 3, 8, 0, false},
      {"memory short: the OLD stream alone", 3000, 16, 3, 1, 256 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    Program p = Scattered(c.seeks, c.blockSize, c.most, 3 << 20, c.farEvery);
    fake::PutFile("old", p.oldData);
    if (c.memory != 0) fake::SetMemoryLimit(c.memory);
    Outcome out = Decode(p);
    EXPECT_TRUE(out.complete);
    EXPECT_TRUE(out.newData == p.newData);
    if (c.fewReads) {
      EXPECT_LT(out.oldReads, c.seeks / 8);
    } else {
      EXPECT_GE(out.oldReads, c.seeks);
    }
    ExpectAllReleased();
  }
}

TEST_F(FarGatherTest, OldThatFailsEndsDecodingAndFreesAll) {
  Program p = Scattered(3000, 16, 3, 3 << 20);
  // OLD cut inside the piece that lies furthest into it, then reads that
  // fail from a point on: NEW stops short at the fault either way.
  uint32_t cutAt = 0;
  for (const PatchBlock& block : p.blocks)
    if (block.kind == kSeekCopy && block.oldPosition + 8 > cutAt) cutAt = block.oldPosition + 8;
  Bytes cut(p.oldData.begin(), p.oldData.begin() + cutAt);
  struct Case {
    const char* what;
    Bytes old;
    uint32_t failFrom;  // the read on "old" that fails lastingly, 0 for none
  } cases[] = {
      {"OLD cut short", cut, 0},
      {"the first read fails", p.oldData, 1},
      {"a read of the gather fails", p.oldData, 40},
      {"a late read fails", p.oldData, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    fake::PutFile("old", c.old);
    if (c.failFrom != 0) fake::FailAt(fake::kRead, c.failFrom, true, "old");
    Outcome out = Decode(p);
    EXPECT_FALSE(out.complete);
    ASSERT_LT(out.newData.size(), p.newData.size());
    EXPECT_TRUE(std::equal(out.newData.begin(), out.newData.end(), p.newData.begin()));
    ExpectAllReleased();
  }
}

// The steps a gather reads ahead make the same NEW, to the byte, and the
// same marks as the bits read as the decoder goes (memory short for a
// gather), with the bits whole or cut anywhere: in a batch, at its end,
// inside a Merge's flags. Either way the bits are read once.
TEST_F(FarGatherTest, StepsReadAheadMakeWhatTheBitsMake) {
  struct Case {
    const char* what;
    Program p;
  } cases[] = {
      {"batches that end for their pieces", Scattered(110000, 4, 2, 3 << 20)},
      {"batches that end for their flags", MergeHeavy(2400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    fake::PutFile("old", c.p.oldData);
    Outcome whole = Decode(c.p);
    EXPECT_TRUE(whole.complete);
    EXPECT_TRUE(whole.newData == c.p.newData);
    std::mt19937 random(whole.bitBytes);
    for (uint32_t k = 0; k <= 16; ++k) {
      uint32_t cut = k == 0 ? whole.bitBytes : whole.bitBytes / 17 * k + random() % 64;
      SCOPED_TRACE(cut);
      fake::Reset();
      fake::PutFile("old", c.p.oldData);
      Outcome gathered = Decode(c.p, cut);
      ExpectAllReleased();
      fake::Reset();
      fake::PutFile("old", c.p.oldData);
      fake::SetMemoryLimit(256 * 1024);
      Outcome direct = Decode(c.p, cut);
      EXPECT_EQ(gathered.complete, k == 0);
      if (k == 0) {
        EXPECT_LT(gathered.oldReads, direct.oldReads);
      }
      EXPECT_EQ(gathered.complete, direct.complete);
      EXPECT_TRUE(gathered.newData == direct.newData);
      EXPECT_EQ(gathered.marks, direct.marks);
      EXPECT_EQ(gathered.bitReads, direct.bitReads);
    }
  }
}

// Merge blocks of held bytes take their literals where the bytes lie: a
// literal stream that ends anywhere ends NEW, the marks and the result as
// without a gather.
TEST_F(FarGatherTest, LiteralsCutAnywhereEndAsWithoutAGather) {
  Program p = Scattered(20000, 4, 2, 3 << 20);
  fake::PutFile("old", p.oldData);
  uint32_t literalBytes = Decode(p).literalBytes;
  std::mt19937 random(literalBytes);
  for (uint32_t k = 1; k <= 8; ++k) {
    uint32_t cut = literalBytes / 9 * k + random() % 16;
    SCOPED_TRACE(cut);
    fake::Reset();
    fake::PutFile("old", p.oldData);
    Outcome gathered = Decode(p, 0, cut);
    fake::Reset();
    fake::PutFile("old", p.oldData);
    fake::SetMemoryLimit(256 * 1024);
    Outcome direct = Decode(p, 0, cut);
    EXPECT_LT(gathered.oldReads, direct.oldReads);
    EXPECT_FALSE(gathered.complete);
    EXPECT_FALSE(direct.complete);
    EXPECT_TRUE(gathered.newData == direct.newData);
    EXPECT_EQ(gathered.marks, direct.marks);
  }
}

}  // namespace
