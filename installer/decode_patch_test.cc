// The decoder: the worked example, each block kind's reading of OLD, the
// bit stream and the literal stream, progress marks, scrambling, large
// blocks, and streams that are cut short or state impossible sizes.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_format.h"
#include "common/module_writer.h"
#include "installer/decode_patch.h"
#include "platform/platform.h"
#include "tests/support.h"

namespace {

// Counts the decoder's progress events and notes any out of order.
struct Progress {
  // Each event has its own count, so a begin or end that comes twice or not at all shows as a
  // count other than 1.
  int begins = 0, steps = 0, ends = 0;
  bool outOfOrder = false;

  // Static, so that it fits the plain function pointer in ProgressSink; the Progress to update
  // comes back through `context`.
  static void Count(void* context, ProgressEvent event) {
    Progress& p = *static_cast<Progress*>(context);
    if (event == kProgressBegin) ++p.begins;
    if (event == kProgressEnd) ++p.ends;
    if (event != kProgressStep) return;
    ++p.steps;
    // A step belongs after the one begin and before the end. The flag stays set once raised, so a
    // test need only look at it after decoding.
    if (p.begins != 1 || p.ends != 0) p.outOfOrder = true;
  }
};

// What one decoding is given: the stored streams and the header fields the
// decoder uses.
struct Body {
  Bytes oldData;
  Bytes bits;      // as stored
  Bytes literals;
  uint16_t blockSize = 4;
  uint32_t newFileSize = 0;
  uint32_t blockCount = 0;
  // The mark for "not set" cannot be 0, because a bit stream of length 0 is itself a tested case.
  uint32_t bitStreamLength = 0xFFFFFFFFu;  // the bits' size unless set
  std::string password;
  uint8_t flags = 0;
};

// What one decoding left behind. The two positions are where the OLD and literal streams stood
// afterwards, the latter counted from the module's start rather than the file's.
struct Decoded {
  bool complete = false;
  Bytes newData;
  int begins = 0, steps = 0, ends = 0;
  bool outOfOrder = false;
  uint32_t oldPosition = 0, modulePosition = 0;
};

// Bits given as '0' and '1' characters (others ignored), unscrambled.
Bytes PlainBits(const std::string& bits) {
  // One bit per character is an upper bound, since spaces take room here but write nothing. "01
  // 1111 00" has 10 characters and so gets 2 bytes, but its 8 bits fill one; the resize below
  // drops the rest.
  Bytes out((bits.size() + 7) / 8);
  BitWriter writer(out.data(), static_cast<uint32_t>(out.size()), 0);
  for (char c : bits)
    if (c == '0' || c == '1') writer.PutBit(c == '1');
  out.resize(writer.Finish());
  return out;
}

// A 24-bit OLD position as the bit stream holds it.
std::string Position(uint32_t value) {
  std::string bits;
  // The lowest bit goes first: 2 becomes "01" and 22 zeros, 5 becomes "101" and 21 zeros.
  for (int i = 0; i < 24; ++i) bits += (value >> i) & 1 ? '1' : '0';
  return bits;
}

// Lays the module out behind a few unrelated bytes, so that the module does
// not start the file: a header without texts, the bit stream, then the
// literal stream at literalOffset.
Decoded Decode(const Body& body, int16_t progressSteps = 10) {
  // These 5 bytes make the module offset nonzero, so an offset wrongly counted from the start of
  // the file would read the wrong bytes.
  const Bytes prefix = ToBytes("junk!");
  ScratchDir dir;
  Bytes module = prefix;
  // The header's place holds only zeros, because the decoder gets its fields from the `header`
  // argument below. The space still matters, as the offsets count it.
  module.resize(prefix.size() + kModuleHeaderSize, 0);
  module.insert(module.end(), body.bits.begin(), body.bits.end());
  module.insert(module.end(), body.literals.begin(), body.literals.end());
  WriteFile(dir / "module", module);
  WriteFile(dir / "old", body.oldData);

  ModuleHeader header;
  InitModuleHeader(&header);
  header.blockSize = body.blockSize;
  header.newFileSize = body.newFileSize;
  header.blockCount = body.blockCount;
  // A test may state a length shorter than the stored bits. The literals do not move then, because
  // their offset below uses the stored size, so only the bit stream is cut.
  header.bitStreamLength = body.bitStreamLength != 0xFFFFFFFFu
                               ? body.bitStreamLength
                               : static_cast<uint32_t>(body.bits.size());
  // Counted from the module's start; DecodePatch adds the module offset itself.
  header.literalOffset = kModuleHeaderSize + static_cast<uint32_t>(body.bits.size());
  header.flags = body.flags;

  Decoded d;
  const uint32_t start = static_cast<uint32_t>(prefix.size());
  PlatformFile* moduleFile = FileOpenRead((dir / "module").c_str());
  // A second stream on the same file. Bits and literals are read by turns, and each needs a
  // position of its own.
  PlatformFile* bitsFile = FileOpenRead((dir / "module").c_str());
  PlatformFile* oldFile = FileOpenRead((dir / "old").c_str());
  PlatformFile* newFile = FileCreate((dir / "new").c_str(), false);
  EXPECT_TRUE(moduleFile && bitsFile && oldFile && newFile);
  if (!moduleFile || !bitsFile || !oldFile || !newFile) return d;
  // Puts the literal stream at a known place, so that a modulePosition of 0 later shows that
  // nothing moved it.
  FileSeek(moduleFile, start);
  FileSeek(oldFile, 1);  // decoding starts OLD at its beginning all the same
  Progress progress;
  PatchStreams streams = {oldFile, newFile, moduleFile, bitsFile};
  d.complete = DecodePatch(header, start, ModuleKeyByte(body.password.c_str(), body.flags),
                           progressSteps, streams, {Progress::Count, &progress});
  // The positions must be taken while the streams are still open.
  FileTell(oldFile, &d.oldPosition);
  FileTell(moduleFile, &d.modulePosition);
  d.modulePosition -= start;
  FileClose(moduleFile);
  FileClose(bitsFile);
  FileClose(oldFile);
  FileClose(newFile);
  d.newData = ReadFile(dir / "new");
  d.begins = progress.begins;
  d.steps = progress.steps;
  d.ends = progress.ends;
  d.outOfOrder = progress.outOfOrder;
  return d;
}

// Four blocks that use each block kind once. 14 bytes in blocks of 4 leave 2 for the last block.
// Other tests take this body and spoil one part of it.
Body WorkedExample() {
  Body body;
  body.oldData = ToBytes("ABCDEFGH");
  // Read from the lowest bit of each byte: 00 is Copy (ABCD); 01 is Merge with flags 1011 (E,
  // literal x, G, H); 10 is SeekCopy with the 24-bit position 2 (CDEF); 11 is Literal (yz). That
  // makes 36 bits, and the last 4 are padding.
  body.bits = {0xD8, 0x09, 0x00, 0x00, 0x0C};
  body.literals = ToBytes("xyz");
  body.blockSize = 4;
  body.newFileSize = 14;
  body.blockCount = 4;
  return body;
}

// The four marks come from an interval of (4 - 1) / 10 = 0, which the decoder raises to 1, so
// every block draws one.
TEST(DecodePatch, WorkedExample) {
  Decoded d = Decode(WorkedExample());
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.newData, ToBytes("ABCDExGHCDEFyz"));
  EXPECT_EQ(d.begins, 1);
  EXPECT_EQ(d.steps, 4);
  EXPECT_EQ(d.ends, 1);
  EXPECT_FALSE(d.outOfOrder);
}

// Each case joins kinds whose order matters: Copy and Merge move OLD's position on by the block's
// length, Literal leaves it alone, and SeekCopy sets it. In the third case OLD therefore goes on
// at C after the literals xy.
TEST(DecodePatch, BlockKindsReadOldAndLiteralsInOrder) {
  struct Case {
    const char* name;
    uint16_t blockSize;
    uint32_t newFileSize;
    uint32_t blockCount;
    std::string bits;
    const char* literals;
    const char* newData;
  } cases[] = {
      {"merge with all flags 1 is a copy that takes its flag bits", 4, 8, 2,
       "01 1111 00", "", "ABCDEFGH"},
      {"merge with all flags 0 takes literals and still advances OLD", 4, 8, 2,
       "01 0000 00", "wxyz", "wxyzEFGH"},
      {"copy after literal continues where OLD stopped", 2, 6, 3, "00 11 00",
       "xy", "ABxyCD"},
      {"seek copy to 0 restarts OLD", 2, 6, 3, "00 00 10" + Position(0), "",
       "ABCDAB"},
      {"copy continues after a seek copy", 2, 3, 2, "10" + Position(5) + "00", "",
       "FGH"},
      {"last block is cut to the NEW size", 3, 7, 3, "00 00 11", "z", "ABCDEFz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body;
    body.oldData = ToBytes("ABCDEFGH");
    body.bits = PlainBits(c.bits);
    body.literals = ToBytes(c.literals);
    body.blockSize = c.blockSize;
    body.newFileSize = c.newFileSize;
    body.blockCount = c.blockCount;
    Decoded d = Decode(body);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.newData, ToBytes(c.newData));
  }
}

TEST(DecodePatch, BlocksAfterTheEndNeedNoBits) {
  // Copy "ABCD" fills NEW; the blocks after it write nothing, so whatever
  // bits are left (a SeekCopy and a Copy here), or none, will do.
  std::string bits = "00 10" + Position(0) + "00 00";
  // The bits describe exactly 4 blocks, so the counts stand for just enough bits, one block too
  // many, and far too many.
  for (uint32_t blockCount : {4u, 5u, 1000u}) {
    SCOPED_TRACE(blockCount);
    Body body;
    body.oldData = ToBytes("ABCDEFGH");
    body.bits = PlainBits(bits);
    // 2 + 2 + 24 + 4 bits make 32, so no padding is left over that could pass for another Copy
    // block.
    ASSERT_EQ(body.bits.size(), 4u);
    body.newFileSize = 4;
    body.blockCount = blockCount;
    Decoded d = Decode(body);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.newData, ToBytes("ABCD"));
  }
}

// The interval is (blocks - 1) / steps, at least 1, and the marks fall on its multiples from block
// 0. 20 blocks in 10 steps give 19 / 10 = 1 and 20 marks; 21 blocks give 20 / 10 = 2 and marks on
// 0, 2 up to 20, which is 11.
TEST(DecodePatch, ProgressMarksOneBlockInEveryInterval) {
  struct Case {
    uint32_t blockCount;
    int16_t progressSteps;
    int marks;
  } cases[] = {
      {1, 10, 1},  {2, 10, 2},   {11, 10, 11}, {15, 10, 15},
      {20, 10, 20}, {21, 10, 11}, {22, 10, 11}, {101, 10, 11},
      {9, 4, 5},   {12, 4, 6},   {7, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blockCount << " blocks, "
                                    << c.progressSteps << " steps");
    Body body;
    // Two bits for each block, rounded up to whole bytes: 101 blocks need 202 bits, or 26 bytes.
    // The NEW size stays 0, so the marks are drawn without a byte being copied.
    body.bits.assign((2 * c.blockCount + 7) / 8, 0);  // empty Copy blocks
    body.blockCount = c.blockCount;
    Decoded d = Decode(body, c.progressSteps);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.steps, c.marks);
    EXPECT_EQ(d.begins, 1);
    EXPECT_EQ(d.ends, 1);
    EXPECT_FALSE(d.outOfOrder);
  }
}

// Copy blocks in a row move together; NEW, the end of OLD and the marks
// come out as block by block: a block draws its mark before its bytes, so
// the block where OLD runs dry draws one too.
TEST(DecodePatch, RunsOfCopyBlocksAsBlockByBlock) {
  const std::string six = "00 00 00 00 00 00";
  struct Case {
    const char* name;
    std::string bits;
    uint32_t oldSize, newFileSize, blockCount;
    int16_t progressSteps;
    const char* newData;  // complete when it has newFileSize bytes
    int marks;
  } cases[] = {
      {"one run", six, 24, 24, 6, 10, "ABCDEFGHIJKLMNOPQRSTUVWX", 6},
      {"one run, marks on 0 2 4", six, 24, 24, 6, 2, "ABCDEFGHIJKLMNOPQRSTUVWX", 3},
      {"OLD ends in the fourth block", six, 14, 24, 6, 10, "ABCDEFGHIJKLMN", 4},
      {"OLD ends in the fourth block, marks on 0 2 4", six, 14, 24, 6, 2, "ABCDEFGHIJKLMN", 2},
      {"runs around a seek", "00 00 10" + Position(2) + "00 00", 24, 20, 5, 10,
       "ABCDEFGHCDEFGHIJKLMN", 5},
      {"a short last block after a run", "00 00 00", 24, 10, 3, 10, "ABCDEFGHIJ", 3},
      {"bits end inside a run", "00 00 00", 24, 24, 6, 10, "ABCDEFGHIJKLMNOP", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body;
    // Letters in order make each NEW byte tell its OLD position.
    for (uint32_t i = 0; i < c.oldSize; ++i) body.oldData.push_back(static_cast<uint8_t>('A' + i));
    body.bits = PlainBits(c.bits);
    body.newFileSize = c.newFileSize;
    body.blockCount = c.blockCount;
    Decoded d = Decode(body, c.progressSteps);
    // Decoding must report success exactly when the expected text fills the NEW size.
    EXPECT_EQ(d.complete, strlen(c.newData) == c.newFileSize);
    EXPECT_EQ(d.newData, ToBytes(c.newData));
    EXPECT_EQ(d.steps, c.marks);
    EXPECT_FALSE(d.outOfOrder);
  }
}

// The loop never runs here. OLD's position of 0 still shows a seek, because the helper leaves that
// stream at 1.
TEST(DecodePatch, NoBlocksDrawsTheBarAndReadsNothing) {
  Body body;
  body.oldData = ToBytes("ABCDEFGH");
  body.literals = ToBytes("xyz");
  body.newFileSize = 0;
  body.blockCount = 0;
  Decoded d = Decode(body);
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.begins, 1);
  EXPECT_EQ(d.steps, 0);
  EXPECT_EQ(d.ends, 1);
  EXPECT_TRUE(d.newData.empty());
  EXPECT_EQ(d.oldPosition, 0u);
  EXPECT_EQ(d.modulePosition, 0u);  // untouched: no literal was needed
}

// The key is XORed over the stored bits alone, while the literals stay plain, so a decoder that
// unscrambled both would spoil x, y and z.
TEST(DecodePatch, PasswordKeyUnscramblesBitsButNotLiterals) {
  struct Case {
    const char* password;
    uint8_t flags;
  } cases[] = {{"Secret", 0}, {"Secret", kFlagAltKey}, {"", kFlagAltKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.password << " flags " << int(c.flags));
    uint8_t key = ModuleKeyByte(c.password, c.flags);
    // XOR with 0 changes nothing, so a zero key would let the case pass without testing the
    // scrambling.
    ASSERT_NE(key, 0);
    Body body = WorkedExample();
    for (uint8_t& b : body.bits) b ^= key;
    body.password = c.password;
    body.flags = c.flags;
    Decoded d = Decode(body);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.newData, ToBytes("ABCDExGHCDEFyz"));

    // The bits stay scrambled with the first key while the password changes, so the right NEW must
    // not come out.
    body.password = "secret";
    body.flags = c.flags;
    EXPECT_NE(Decode(body).newData, ToBytes("ABCDExGHCDEFyz"));
  }
}

TEST(DecodePatch, BlocksLargerThanTheStandardBuffer) {
  // The last block seeks to an OLD position with three different bytes.
  const uint32_t seek = 0x010203;
  // A fixed seed gives the same data on each run.
  std::mt19937 random(5);
  Bytes oldData(seek + 1000);
  for (uint8_t& b : oldData) b = static_cast<uint8_t>(random());
  Bytes newData;
  // NEW is built in block order: 3000 literal bytes, then OLD's first 3000 for the Copy, which
  // starts at 0 because a Literal does not move OLD.
  for (int i = 0; i < 3000; ++i) newData.push_back(static_cast<uint8_t>(random()));
  newData.insert(newData.end(), oldData.begin(), oldData.begin() + 3000);
  Bytes merged(oldData.begin() + 3000, oldData.begin() + 6000);
  // XOR with a nonzero value always changes the byte, so positions 0, 7 up to 2996 differ from
  // OLD: 429 bytes that the Merge must take from the literals.
  for (size_t i = 0; i < merged.size(); i += 7) merged[i] ^= 0x55;
  // The last block is short: OLD has only 1000 bytes from the seek position on, and NEW ends with
  // them.
  newData.insert(newData.end(), merged.begin(), merged.end());
  newData.insert(newData.end(), oldData.begin() + seek, oldData.end());

  ModuleFixture patch;
  patch.oldData = oldData;
  patch.newData = newData;
  patch.blockSize = 3000;
  patch.blocks = {{kLiteral, 0}, {kCopy, 0}, {kMerge, 0}, {kSeekCopy, seek}};
  Bytes module = BuildModule(patch);
  ModuleHeader header;
  DecodeModuleHeader(module.data(), &header);

  Body body;
  body.oldData = oldData;
  body.bits = EncodeBits(patch);
  // The literals run from their offset to the module's end; Decode then lays them out again behind
  // its own header.
  body.literals.assign(module.begin() + header.literalOffset, module.end());
  body.blockSize = 3000;
  body.newFileSize = static_cast<uint32_t>(newData.size());
  body.blockCount = 4;
  Decoded d = Decode(body);
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.newData, newData);
}

// A length of 2 leaves 16 bits: 8 for the Copy and Merge, 2 for the SeekCopy's kind and only 6 of
// its 24 position bits. A small Merge is written only once its whole buffer is ready, so a missing
// OLD byte or literal leaves just ABCD, whereas the Literal block passes on its y before the
// stream ends.
TEST(DecodePatch, ShortStreamsEndDecodingAtTheFault) {
  struct Case {
    const char* name;
    const char* oldData;
    uint32_t bitStreamLength;
    const char* literals;
    const char* newData;
  } cases[] = {
      {"bit stream cut inside a seek position", "ABCDEFGH", 2, "xyz", "ABCDExGH"},
      {"bit stream empty", "ABCDEFGH", 0, "xyz", ""},
      {"OLD too short for a merge", "ABCDEF", 5, "xyz", "ABCD"},
      {"OLD without the merge's last byte", "ABCDEFG", 5, "xyz", "ABCD"},
      {"literal missing in a merge", "ABCDEFGH", 5, "", "ABCD"},
      // A block whose source runs dry is written as far as it goes.
      {"literal stream too short for a block", "ABCDEFGH", 5, "xy",
       "ABCDExGHCDEFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body = WorkedExample();
    body.oldData = ToBytes(c.oldData);
    body.literals = ToBytes(c.literals);
    body.bitStreamLength = c.bitStreamLength;
    Decoded d = Decode(body);
    EXPECT_FALSE(d.complete);
    EXPECT_EQ(d.newData, ToBytes(c.newData));
    EXPECT_EQ(d.ends, 1);
  }
}

// With both sizes at the limit, the interval is 0xFFFFFFFE / 10 = 429496729, so block 0 alone is
// marked before the literals run out. When NEW is only 14 bytes, the skipped blocks draw the other
// 10 marks.
TEST(DecodePatch, ImpossibleSizesEndWithTheStreams) {
  struct Case {
    const char* name;
    uint32_t newFileSize;
    uint32_t blockCount;
    bool complete;
    const char* newData;
    int marks;
  } cases[] = {
      // Blocks beyond the NEW size are legal and cost nothing to skip.
      {"block count 0xFFFFFFFF", 14, 0xFFFFFFFFu, true, "ABCDExGHCDEFyz", 11},
      {"NEW size 0xFFFFFFFF", 0xFFFFFFFFu, 4, false, "ABCDExGHCDEFyz", 4},
      {"both 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu, false, "ABCDExGHCDEFyz", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body = WorkedExample();
    body.newFileSize = c.newFileSize;
    body.blockCount = c.blockCount;
    Decoded d = Decode(body);
    // A huge NEW size makes the last block a whole one that wants 4 literals; the 2 that remain
    // are written, and decoding then fails.
    EXPECT_EQ(d.complete, c.complete);
    EXPECT_EQ(d.newData, ToBytes(c.newData));
    EXPECT_EQ(d.steps, c.marks);
  }
}

}  // namespace
