// The module writer: bit and byte writers, the block encoder (with its worked
// example and its faults) and the placement of a whole module.
#include "common/module_writer.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the writers with small inputs whose output can be worked out by hand, then checks the
// exact bytes. One four-block example serves several encoder tests: plain, with a key, measured
// without buffers, and with surplus blocks. A helper gives the encoder fixed-size buffers and
// trims them to what was written. Guard bytes of 0xEE show where a writer must not store anything,
// and fault tables pair each bad input with the one result it should give.
Bytes B(const char* text) { return Bytes(text, text + strlen(text)); }

// The first eight bits set bits 1, 2, 4 and 7: 2 + 4 + 16 + 128 = 0x96. The last three give 1 + 4
// = 0x05.
TEST(BitWriter, PacksLeastSignificantFirstAndScramblesEachByte) {
  for (uint8_t key : {0x00, 0x5A}) {
    SCOPED_TRACE(int(key));
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    BitWriter w(out, sizeof out, key);
    for (int bit : {0, 1, 1, 0, 1, 0, 0, 1}) w.PutBit(bit);
    w.PutBit(1);
    w.PutBit(0);
    w.PutBit(1);
    // The three pending bits are not counted until Finish stores them.
    EXPECT_EQ(w.length(), 1u);
    EXPECT_EQ(w.Finish(), 2u);
    EXPECT_EQ(out[0], 0x96 ^ key);
    EXPECT_EQ(out[1], 0x05 ^ key);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_FALSE(w.overflowed());
  }
}

TEST(BitWriter, PutBitUsesOnlyBitZero) {
  uint8_t out[1] = {};
  BitWriter w(out, 1, 0);
  // The low bits are 0, 1, 0, 1 and then zeros, so bits 1 and 3 are set: 0x0A. The eighth bit
  // stores the byte, so no Finish is needed.
  for (uint32_t bit : {2u, 3u, 0xFFFFFFFEu, 1u, 0u, 0u, 0u, 0u}) w.PutBit(bit);
  EXPECT_EQ(out[0], 0x0A);
}

TEST(BitWriter, PutBytesLowByteFirstAfterAnyBitOffset) {
  uint8_t out[4] = {};
  BitWriter w(out, sizeof out, 0);
  w.PutBit(1);
  w.PutBytes(0x00030201u, 3);
  // 1 + 24 bits need a fourth byte, although its single used bit is 0.
  EXPECT_EQ(w.Finish(), 4u);
  // 1, then 0x01 0x02 0x03 shifted up by one bit.
  EXPECT_EQ(out[0], 0x03);
  EXPECT_EQ(out[1], 0x04);
  EXPECT_EQ(out[2], 0x06);
  EXPECT_EQ(out[3], 0x00);
}

TEST(BitWriter, FinishOnByteBoundaryAddsNothing) {
  uint8_t out[2] = {0xEE, 0xEE};
  BitWriter w(out, sizeof out, 0x33);
  // With no bits put at all, Finish must not store an empty byte.
  EXPECT_EQ(w.Finish(), 0u);
  w.PutByte(0x80);
  EXPECT_EQ(w.Finish(), 1u);
  EXPECT_EQ(out[0], 0x80 ^ 0x33);
  EXPECT_EQ(out[1], 0xEE);
}

TEST(BitWriter, CountsWithoutBufferAndFlagsOverflowWithoutWritingPast) {
  BitWriter counter(nullptr, 0, 0x12);
  for (int i = 0; i < 20; ++i) counter.PutBit(1);
  // 20 bits are two full bytes and four more bits, hence 3.
  EXPECT_EQ(counter.Finish(), 3u);
  EXPECT_FALSE(counter.overflowed());

  uint8_t out[3] = {0, 0, 0xEE};
  BitWriter small(out, 2, 0);
  for (int i = 0; i < 20; ++i) small.PutBit(1);
  // The length goes on counting beyond the capacity, so it tells how large the buffer should have
  // been. Here the third byte comes from Finish itself, which is why the flag is read after it.
  EXPECT_EQ(small.Finish(), 3u);
  EXPECT_TRUE(small.overflowed());
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0xEE);
}

TEST(ByteWriter, StoresCountsAndFlagsOverflow) {
  uint8_t out[3] = {0, 0, 0xEE};
  ByteWriter w(out, 2);
  // Without a key argument the bytes are stored plain.
  w.Put('a');
  w.Put('b');
  EXPECT_FALSE(w.overflowed());
  w.Put('c');
  EXPECT_TRUE(w.overflowed());
  EXPECT_EQ(w.length(), 3u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  EXPECT_EQ(out[2], 0xEE);

  // A null buffer never overflows, even with capacity 0; that is what allows a measuring pass.
  ByteWriter counter(nullptr, 0);
  for (int i = 0; i < 7; ++i) counter.Put(0);
  EXPECT_EQ(counter.length(), 7u);
  EXPECT_FALSE(counter.overflowed());
}

struct Encoding {
  EncodeResult result;
  Bytes bits;
  Bytes literals;
};

// Runs EncodePatch and returns its result with both streams. The default capacities of 64 bytes
// are ample for the small examples; the fault cases pass smaller ones.
Encoding Encode(const Bytes& oldData, const Bytes& newData, uint16_t blockSize,
                const std::vector<PatchBlock>& blocks, uint8_t key = 0,
                uint32_t bitCapacity = 64, uint32_t literalCapacity = 64) {
  Encoding e;
  // Sized before the writers take their pointers; resizing earlier than the end could move the
  // storage under them.
  e.bits.assign(bitCapacity, 0);
  e.literals.assign(literalCapacity, 0);
  // The members not listed, seekLimit and costs, take their defaults.
  PatchInput input = {oldData.data(), static_cast<uint32_t>(oldData.size()),
                      newData.data(), static_cast<uint32_t>(newData.size()),
                      blockSize};
  BitWriter bits(e.bits.data(), bitCapacity, key);
  ByteWriter literals(e.literals.data(), literalCapacity);
  e.result = EncodePatch(input, blocks.data(), static_cast<uint32_t>(blocks.size()),
                         &bits, &literals);
  // Finish has to run before the cut so that the last partial byte is kept. The minimum is needed
  // because the count can exceed the buffer after an overflow.
  e.bits.resize(std::min(bits.Finish(), bitCapacity));
  e.literals.resize(std::min(literals.length(), literalCapacity));
  return e;
}

// With blocks of 4, Copy takes ABCD, Merge turns EFGH into ExGH with the literal x, SeekCopy takes
// CDEF from position 2, and Literal supplies the last two bytes, yz. The zeros beside the other
// kinds are not used.
const std::vector<PatchBlock> kExampleBlocks = {
    {kCopy, 0}, {kMerge, 0}, {kSeekCopy, 2}, {kLiteral, 0}};

TEST(EncodePatch, WorkedExample) {
  Encoding e = Encode(B("ABCDEFGH"), B("ABCDExGHCDEFyz"), 4, kExampleBlocks);
  ASSERT_EQ(e.result, kEncodeOk);
  // Copy gives 0,0 and Merge 0,1 with flags 1,0,1,1, which pack to 0xD8. The seek gives 1,0 and
  // then 24 bits holding 2, so its first byte is 0x09. The literal's 1,1 lands on bits 2 and 3 of
  // the last byte: 0x0C.
  EXPECT_EQ(e.bits, (Bytes{0xD8, 0x09, 0x00, 0x00, 0x0C}));
  EXPECT_EQ(e.literals, B("xyz"));
}

TEST(EncodePatch, KeyScramblesBitsOnly) {
  Encoding e = Encode(B("ABCDEFGH"), B("ABCDExGHCDEFyz"), 4, kExampleBlocks, 0xA7);
  ASSERT_EQ(e.result, kEncodeOk);
  // The two zero bytes show up as the bare key 0xA7.
  EXPECT_EQ(e.bits, (Bytes{0xD8 ^ 0xA7, 0x09 ^ 0xA7, 0xA7, 0xA7, 0x0C ^ 0xA7}));
  EXPECT_EQ(e.literals, B("xyz"));
}

TEST(EncodePatch, MeasuresWithoutBuffers) {
  Bytes oldData = B("ABCDEFGH"), newData = B("ABCDExGHCDEFyz");
  PatchInput input = {oldData.data(), 8, newData.data(), 14, 4};
  BitWriter bits(nullptr, 0, 0);
  ByteWriter literals(nullptr, 0);
  EXPECT_EQ(EncodePatch(input, kExampleBlocks.data(), 4, &bits, &literals), kEncodeOk);
  // 2 + 6 + 26 + 2 = 36 bits, rounded up to 5 bytes.
  EXPECT_EQ(bits.Finish(), 5u);
  EXPECT_EQ(literals.length(), 3u);
}

TEST(EncodePatch, BlocksPastTheEndAreEmpty) {
  std::vector<PatchBlock> blocks = kExampleBlocks;
  blocks.push_back({kLiteral, 0});
  blocks.push_back({kMerge, 0});
  Encoding e = Encode(B("ABCDEFGH"), B("ABCDExGHCDEFyz"), 4, blocks);
  ASSERT_EQ(e.result, kEncodeOk);
  // Only the kind bits 1,1 and 0,1 follow the example's 36 bits.
  EXPECT_EQ(e.bits, (Bytes{0xD8, 0x09, 0x00, 0x00, 0x0C | 0x30 | 0x80}));
  EXPECT_EQ(e.literals, B("xyz"));
}

// In the case of a copy after a merge, OLD has 6 bytes: the Merge starts at 4, finds E and F,
// takes G and H as literals and leaves the position at 6, so the next Copy has nothing to read.
// The Merge itself must not be reported. The cases of small buffers use the valid example, so that
// capacity is their only fault.
TEST(EncodePatch, ReportsFaults) {
  struct Case {
    const char* name;
    const char* oldData;
    const char* newData;
    std::vector<PatchBlock> blocks;
    uint32_t bitCapacity;
    uint32_t literalCapacity;
    EncodeResult result;
  } cases[] = {
      {"copy differs", "ABCD", "ABCX", {{kCopy, 0}}, 64, 64, kEncodeMismatch},
      {"seek copy differs", "ABCDEFGH", "ABCDEFGX", {{kCopy, 0}, {kSeekCopy, 4}},
       64, 64, kEncodeMismatch},
      {"copy past old end", "ABCDEF", "ABCDEFGH", {{kCopy, 0}, {kCopy, 0}}, 64, 64,
       kEncodeOldOverrun},
      {"copy after a merge past old end", "ABCDEF", "ABCDEFGHIJKL",
       {{kCopy, 0}, {kMerge, 0}, {kCopy, 0}}, 64, 64, kEncodeOldOverrun},
      {"seek past old end", "ABCDEFGH", "ABCD", {{kSeekCopy, 9}}, 64, 64,
       kEncodeOldOverrun},
      {"seek above 24 bits", "ABCD", "ABCD", {{kSeekCopy, 0x1000000}}, 64, 64,
       kEncodeSeekRange},
      {"too few blocks", "ABCDEFGH", "ABCDEFGH", {{kCopy, 0}}, 64, 64,
       kEncodeTooFewBlocks},
      {"no blocks", "", "A", {}, 64, 64, kEncodeTooFewBlocks},
      {"bit buffer too small", "ABCDEFGH", "ABCDExGHCDEFyz",
       {{kCopy, 0}, {kMerge, 0}, {kSeekCopy, 2}, {kLiteral, 0}}, 3, 64,
       kEncodeOverflow},
      {"literal buffer too small", "ABCDEFGH", "ABCDExGHCDEFyz",
       {{kCopy, 0}, {kMerge, 0}, {kSeekCopy, 2}, {kLiteral, 0}}, 64, 2,
       kEncodeOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block size of 4 is fixed for the whole table; the texts and seek positions are chosen
    // for it.
    Encoding e = Encode(B(c.oldData), B(c.newData), 4, c.blocks, 0, c.bitCapacity,
                        c.literalCapacity);
    EXPECT_EQ(e.result, c.result);
  }
}

TEST(EncodePatch, HighestSeekPositionIsAccepted) {
  // One byte more than the highest position, so that 0xFFFFFF is the last valid index and the
  // one-byte block ends exactly at OLD's end.
  Bytes oldData(0x1000000, 0);
  oldData[0xFFFFFF] = 'z';
  Encoding e = Encode(oldData, B("z"), 4, {{kSeekCopy, 0xFFFFFF}});
  ASSERT_EQ(e.result, kEncodeOk);
  // The kind bits 1,0 and 24 ones make 26 bits: 0xFD, two bytes of 0xFF, and 0x03 for the last
  // two.
  EXPECT_EQ(e.bits, (Bytes{0xFD, 0xFF, 0xFF, 0x03}));
  EXPECT_TRUE(e.literals.empty());
}

TEST(WriteModule, PlacesTextsAndStreams) {
  std::string comment(30, 'c');
  ModuleTexts texts = {"maker!", "GAME.EXE", "GAME.EXE", comment.c_str()};
  Bytes bitStream(400), literals(7);
  // Neighbouring bytes differ, so a stream placed one byte off would not compare equal.
  for (size_t i = 0; i < bitStream.size(); ++i) bitStream[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < literals.size(); ++i) literals[i] = static_cast<uint8_t>(0xF0 + i);
  // 128 + 6 + 8 + 8 + 30 puts the bit stream at 180; 400 more puts the literals at 580, and 7 more
  // ends the module at 587.
  ASSERT_EQ(ModuleLength(texts, 400, 7), 587u);

  ModuleHeader header;
  InitModuleHeader(&header);
  header.oldCrc = 0x11223344u;
  // The writer does not count blocks, so the caller's value must come through unchanged.
  header.blockCount = 99;
  // The spare byte lies beyond the capacity passed below and must keep its filler.
  Bytes out(587 + 1, 0xEE);
  ASSERT_EQ(WriteModule(&header, texts, bitStream.data(), 400, literals.data(), 7,
                        out.data(), 587),
            kEncodeOk);
  EXPECT_EQ(header.producerTextLength, 6);
  EXPECT_EQ(header.oldNameLength, 8);
  EXPECT_EQ(header.newNameLength, 8);
  EXPECT_EQ(header.commentLength, 30);
  EXPECT_EQ(header.bitStreamLength, 400u);
  EXPECT_EQ(header.literalOffset, 580u);

  ModuleHeader stored;
  // Reads the header back from the output, since the checks above saw only the caller's struct.
  DecodeModuleHeader(out.data(), &stored);
  EXPECT_EQ(stored.oldCrc, 0x11223344u);
  EXPECT_EQ(stored.blockCount, 99u);
  EXPECT_EQ(stored.literalOffset, 580u);
  EXPECT_EQ(stored.bitStreamLength, 400u);
  EXPECT_EQ(stored.commentLength, 30);
  EXPECT_TRUE(MagicMatches(stored.magic, true));

  auto at = [&](size_t offset, size_t length) {
    return Bytes(out.begin() + offset, out.begin() + offset + length);
  };
  EXPECT_EQ(at(128, 6), B("maker!"));
  EXPECT_EQ(at(134, 8), B("GAME.EXE"));
  EXPECT_EQ(at(142, 8), B("GAME.EXE"));
  EXPECT_EQ(at(150, 30), B(comment.c_str()));
  EXPECT_EQ(at(180, 400), bitStream);
  EXPECT_EQ(at(580, 7), literals);
  EXPECT_EQ(out[587], 0xEE);
}

// Each row breaks one limit at most. The comment of 65536 gets a capacity of 70000, enough for its
// 65669 bytes, so only the length field can reject it. The last two rows lie on either side of 128
// + 3 + 2 = 133 bytes: header, three one-letter texts and two one-byte streams.
TEST(WriteModule, RejectsLongTextsAndSmallBuffers) {
  std::string name255(255, 'n'), name256(256, 'n'), comment(65536, 'c');
  struct Case {
    const char* name;
    ModuleTexts texts;
    uint32_t capacity;
    EncodeResult result;
  } cases[] = {
      {"names of 255", {name255.c_str(), name255.c_str(), name255.c_str(), ""},
       1000, kEncodeOk},
      {"producer of 256", {name256.c_str(), "A", "A", ""}, 1000, kEncodeTooLong},
      {"old name of 256", {"p", name256.c_str(), "A", ""}, 1000, kEncodeTooLong},
      {"new name of 256", {"p", "A", name256.c_str(), ""}, 1000, kEncodeTooLong},
      {"comment of 65536", {"p", "A", "A", comment.c_str()}, 70000, kEncodeTooLong},
      {"one byte short", {"p", "A", "A", ""}, 128 + 3 + 2 - 1, kEncodeOverflow},
      {"exact fit", {"p", "A", "A", ""}, 128 + 3 + 2, kEncodeOk},
  };
  uint8_t streams[2] = {1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHeader header;
    InitModuleHeader(&header);
    // The real buffer is the same size for each row; only the capacity passed to WriteModule
    // varies.
    Bytes out(70000, 0xEE);
    EncodeResult r = WriteModule(&header, c.texts, streams, 1, streams + 1, 1,
                                 out.data(), c.capacity);
    EXPECT_EQ(r, c.result);
    if (r != kEncodeOk) {
      EXPECT_EQ(out[0], 0xEE) << "nothing written on failure";
    }
  }
}

}  // namespace
