// The module header's byte layout, its format word and version tests, the
// scrambling key, and the package directory's count entry and padding.
#include "common/module_format.h"

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "common/package_layout.h"

namespace {

// Checks the stored header against a second description of it: one sample is built through the
// struct's fields and again byte by byte at numeric offsets. A wrong offset constant therefore
// shows up, where a plain encode and decode round trip would cancel it out. The remaining tests
// run tables of accepted and rejected values through the magic, version and key functions, and
// through the package directory's count and padding arithmetic.
void PutLe(uint8_t* raw, uint32_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) raw[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each field gets a value of its own, and the multi-byte ones have unequal bytes, so swapped
// fields or a wrong byte order change the result. The negative time covers the sign. A new header
// field needs a value here, in SampleRaw and in ExpectSameHeader.
ModuleHeader SampleHeader() {
  ModuleHeader h;
  InitModuleHeader(&h);
  h.producerTextLength = 0x11;
  h.oldCrc = 0xA1B2C3D4u;
  h.oldNameLength = 0x22;
  h.accessTime = -2;
  h.modifyTime = 0x41424344;
  h.newCrc = 0x0A0B0C0Du;
  h.newNameLength = 0x33;
  h.blockSize = 0xBEEF;
  h.newFileSize = 0x01020304u;
  h.bitStreamLength = 0x05060708u;
  h.blockCount = 0x090A0B0Cu;
  h.literalOffset = 0x0D0E0F10u;
  h.commentLength = 0x7FF1;
  h.passwordCrc = 0xFEDCBA98u;
  h.flags = 0x81;
  return h;
}

// The same header as laid out by hand, offsets written as numbers.
void SampleRaw(uint8_t* raw) {
  memset(raw, 0, kModuleHeaderSize);
  // Four bytes take in the literal's NUL, as five do for the version below.
  memcpy(raw + 0x00, "TRZ", 4);
  memcpy(raw + 0x04, "1.60", 5);
  raw[0x0A] = 0x11;
  PutLe(raw, 0x0B, 0xA1B2C3D4u, 4);
  raw[0x13] = 0x22;
  // This is -2 in two's complement, matching accessTime in SampleHeader.
  PutLe(raw, 0x14, 0xFFFFFFFEu, 4);
  PutLe(raw, 0x1C, 0x41424344u, 4);
  PutLe(raw, 0x20, 0x0A0B0C0Du, 4);
  raw[0x28] = 0x33;
  PutLe(raw, 0x29, 0xBEEF, 2);
  PutLe(raw, 0x2B, 0x01020304u, 4);
  PutLe(raw, 0x2F, 0x05060708u, 4);
  PutLe(raw, 0x33, 0x090A0B0Cu, 4);
  PutLe(raw, 0x37, 0x0D0E0F10u, 4);
  PutLe(raw, 0x3B, 0x7FF1, 2);
  PutLe(raw, 0x3D, 0xFEDCBA98u, 4);
  raw[0x45] = 0x81;
}

// Compares field by field because the struct may hold padding bytes with unspecified values, which
// a memcmp of the whole would also compare.
void ExpectSameHeader(const ModuleHeader& a, const ModuleHeader& b) {
  EXPECT_EQ(memcmp(a.magic, b.magic, 4), 0);
  EXPECT_EQ(memcmp(a.version, b.version, 6), 0);
  EXPECT_EQ(a.producerTextLength, b.producerTextLength);
  EXPECT_EQ(a.oldCrc, b.oldCrc);
  EXPECT_EQ(a.oldNameLength, b.oldNameLength);
  EXPECT_EQ(a.accessTime, b.accessTime);
  EXPECT_EQ(a.modifyTime, b.modifyTime);
  EXPECT_EQ(a.newCrc, b.newCrc);
  EXPECT_EQ(a.newNameLength, b.newNameLength);
  EXPECT_EQ(a.blockSize, b.blockSize);
  EXPECT_EQ(a.newFileSize, b.newFileSize);
  EXPECT_EQ(a.bitStreamLength, b.bitStreamLength);
  EXPECT_EQ(a.blockCount, b.blockCount);
  EXPECT_EQ(a.literalOffset, b.literalOffset);
  EXPECT_EQ(a.commentLength, b.commentLength);
  EXPECT_EQ(a.passwordCrc, b.passwordCrc);
  EXPECT_EQ(a.flags, b.flags);
}

TEST(ModuleHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
  uint8_t expected[kModuleHeaderSize];
  SampleRaw(expected);
  uint8_t raw[kModuleHeaderSize];
  // The filler would survive in any byte the encoder failed to clear.
  memset(raw, 0xCC, sizeof raw);
  EncodeModuleHeader(SampleHeader(), raw);
  for (uint32_t i = 0; i < kModuleHeaderSize; ++i)
    EXPECT_EQ(raw[i], expected[i]) << "offset " << i;
}

TEST(ModuleHeader, DecodesWhatWasEncodedIgnoringUnusedBytes) {
  uint8_t raw[kModuleHeaderSize];
  SampleRaw(raw);
  // These are the first and last bytes of each gap between fields. Byte 0x09 is left out because
  // decoding keeps it in version[5], where the comparison would see it.
  for (uint32_t i : {0x0Fu, 0x12u, 0x18u, 0x1Bu, 0x24u, 0x27u, 0x41u, 0x44u,
                     0x46u, 0x7Fu})
    raw[i] = 0x5A;
  ModuleHeader decoded;
  DecodeModuleHeader(raw, &decoded);
  ExpectSameHeader(decoded, SampleHeader());
}

TEST(ModuleHeader, InitGivesFormatWordVersionAndZeros) {
  ModuleHeader h;
  // A nonzero fill shows that InitModuleHeader sets the fields itself and does not rely on a
  // cleared struct.
  memset(&h, 0xEE, sizeof h);
  InitModuleHeader(&h);
  uint8_t raw[kModuleHeaderSize];
  EncodeModuleHeader(h, raw);
  uint8_t expected[kModuleHeaderSize] = {'T', 'R', 'Z', 0, '1', '.', '6', '0'};
  EXPECT_EQ(memcmp(raw, expected, sizeof raw), 0);
  EXPECT_TRUE(MagicMatches(h.magic, true));
  EXPECT_TRUE(VersionMatches(h.version));
}

// The row with 'T' + 0x20 + 0x80 is 0xF4, a lower-case 't' with its high bit set: folding that
// ignored the high bit would wrongly accept it. The row ending in a space shows that the NUL is
// required in both modes.
TEST(ModuleHeader, MagicTestWithAndWithoutCase) {
  struct Case {
    uint8_t magic[4];
    bool exact;
    bool loose;
  } cases[] = {
      {{'T', 'R', 'Z', 0}, true, true},
      {{'t', 'r', 'z', 0}, false, true},
      {{'T', 'r', 'Z', 0}, false, true},
      {{'T', 'R', 'Z', ' '}, false, false},
      {{'T', 'R', 'X', 0}, false, false},
      {{'T' + 0x20 + 0x80, 'R', 'Z', 0}, false, false},
      {{0, 0, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.magic[0] << c.magic[1] << c.magic[2]
                                    << int(c.magic[3]));
    EXPECT_EQ(MagicMatches(c.magic, true), c.exact);
    EXPECT_EQ(MagicMatches(c.magic, false), c.loose);
  }
}

TEST(ModuleHeader, VersionMustBeExactly160) {
  struct Case {
    uint8_t version[6];
    bool matches;
  } cases[] = {
      {{'1', '.', '6', '0', 0, 0}, true},
      {{'1', '.', '6', '0', 0, 'x'}, true},  // byte 0x09 is unused
      {{'1', '.', '6', 0, 0, 0}, false},
      {{'1', '.', '6', '1', 0, 0}, false},
      {{'1', '.', '6', '0', '0', 0}, false},
      {{'1', ',', '6', '0', 0, 0}, false},
  };
  for (const Case& c : cases) {
    // The bytes are printed as a C string, so each row needs a NUL among its six bytes.
    SCOPED_TRACE(testing::Message() << c.version);
    EXPECT_EQ(VersionMatches(c.version), c.matches);
  }
}

TEST(ModuleHeader, KeyByteIsLowByteOfPositionHashAlteredByFlag) {
  EXPECT_EQ(ModuleKeyByte("", 0), 0x00);
  // The empty password's low byte is 0, so the XOR value itself appears.
  EXPECT_EQ(ModuleKeyByte("", kFlagAltKey), kAltKeyXor);
  EXPECT_EQ(ModuleKeyByte("abc", 0), 0x56);
  // 0x7F sets all flags but bit 7 and must leave the key alone; 0xFF adds that bit.
  EXPECT_EQ(ModuleKeyByte("abc", 0x7F), 0x56);
  EXPECT_EQ(ModuleKeyByte("abc", 0xFF), 0x56 ^ 0xA7);
  EXPECT_EQ(kFlagAltKey, 0x80);
}

TEST(PackageLayout, CountEntryHoldsCountAndComplement) {
  // The high half is the 16-bit complement of the low half: 1 gives 0xFFFE, and 127 (0x007F) gives
  // 0xFF80.
  EXPECT_EQ(CountEntry(1), 0xFFFE0001u);
  EXPECT_EQ(CountEntry(127), 0xFF80007Fu);
  for (uint32_t count = 1; count <= 127; ++count)
    EXPECT_EQ(DirectoryModuleCount(CountEntry(count)), count);
}

// 0xFF7F0080 has a correct complement and fails only because 128 is above the limit of 127. In
// 0xFFFD0202 the high half is the complement of 2, not of 0x0202, so the count must come from the
// low byte alone.
TEST(PackageLayout, DirectoryCountRejectsBadEntries) {
  struct Case {
    uint32_t entry;
    uint32_t count;
  } cases[] = {
      {0x00000000u, 0},  // no modules
      {0xFFFF0000u, 0},  // count 0 with its complement
      {0xFF7F0080u, 0},  // 128 modules
      {0xFFFE0002u, 0},  // complement of another count
      {0x00000001u, 0},  // no complement
      {0xFFFD0202u, 2},  // bits 8-15 not looked at
  };
  for (const Case& c : cases)
    EXPECT_EQ(DirectoryModuleCount(c.entry), c.count) << std::hex << c.entry;
  EXPECT_EQ(kDirectorySize, 512u);
  EXPECT_EQ(kCountEntryIndex, 127u);
}

TEST(PackageLayout, PaddingEndsDirectoryOnAKibibyte) {
  EXPECT_EQ(PaddingLength(0), 512u);
  EXPECT_EQ(PaddingLength(512), 0u);
  // 513 + 1023 + 512 = 2048, the next multiple of 1024 that leaves room for the directory.
  EXPECT_EQ(PaddingLength(513), 1023u);
  EXPECT_EQ(PaddingLength(1536), 0u);
  for (uint32_t length : {1u, 511u, 1000u, 1024u, 4097u, 123456u}) {
    uint32_t padding = PaddingLength(length);
    // Together with the next test this demands the smallest padding, not just one that aligns.
    EXPECT_LT(padding, 1024u);
    EXPECT_EQ((length + padding + 512) % 1024, 0u) << length;
  }
}

}  // namespace
