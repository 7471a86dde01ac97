// The patch module: a 128-byte header, four texts, a bit stream and a
// literal stream. docs/module_format.md gives the layout field by field.
#pragma once

#include <stdint.h>

// The version text of the format, and the version of every program: their
// banners and --version, trzdiff's producer text, and the project and its
// packages (CMakeLists.txt reads it here).
#define TRZ_VERSION_TEXT "1.60"
// The version text of coded modules: entropy-coded streams, 32-bit seeks.
#define TRZ_CODED_VERSION_TEXT "1.61"

const uint32_t kModuleHeaderSize = 128;

// Header offsets.
const uint32_t kOffMagic = 0x00;  // "TRZ" and a NUL
const uint32_t kOffVersion = 0x04;  // "1.60" and a NUL; byte 0x09 unused
const uint32_t kOffProducerTextLength = 0x0A;
const uint32_t kOffOldCrc = 0x0B;
const uint32_t kOffOldNameLength = 0x13;
const uint32_t kOffAccessTime = 0x14;
const uint32_t kOffModifyTime = 0x1C;
const uint32_t kOffNewCrc = 0x20;
const uint32_t kOffNewNameLength = 0x28;
const uint32_t kOffBlockSize = 0x29;
const uint32_t kOffNewFileSize = 0x2B;
const uint32_t kOffBitStreamLength = 0x2F;
const uint32_t kOffBlockCount = 0x33;
const uint32_t kOffLiteralOffset = 0x37;
const uint32_t kOffCommentLength = 0x3B;
const uint32_t kOffPasswordCrc = 0x3D;
const uint32_t kOffFlags = 0x45;

// Bit 7 of `flags` alters the scrambling key: its low byte is XORed with
// kAltKeyXor. One value for every module, readers and writers alike.
const uint8_t kFlagAltKey = 0x80;
const uint8_t kAltKeyXor = 0xA7;

// Longest texts a reader keeps. Longer comments are cut to kMaxComment.
const uint32_t kMaxName = 255;
const uint32_t kMaxProducer = 255;
const uint32_t kMaxComment = 2047;
const uint32_t kMaxPassword = 127;

// Largest block the decoder's fixed buffer takes; larger ones get a buffer
// of their own. OLD positions of a seek are 24-bit.
const uint32_t kStandardBlockSize = 1024;
const uint32_t kMaxSeekPosition = 0xFFFFFF;

// The kind of one output block: the two bits that begin it, first bit high.
enum BlockKind : uint8_t {
  kCopy = 0,      // L bytes from OLD at its current position
  kMerge = 1,     // L OLD bytes, each replaced by a literal where its flag is 0
  kSeekCopy = 2,  // 24-bit OLD position, then L bytes from OLD
  kLiteral = 3,   // L bytes from the literal stream
};

// The header's fields in memory. `magic` and `version` keep their raw bytes
// so that a reader can test them as stored.
struct ModuleHeader {
  uint8_t magic[4];
  uint8_t version[6];
  uint8_t producerTextLength;
  uint32_t oldCrc;
  uint8_t oldNameLength;
  int32_t accessTime;
  int32_t modifyTime;
  uint32_t newCrc;
  uint8_t newNameLength;
  uint16_t blockSize;
  uint32_t newFileSize;
  uint32_t bitStreamLength;
  uint32_t blockCount;
  uint32_t literalOffset;
  uint16_t commentLength;
  uint32_t passwordCrc;
  uint8_t flags;
};

// Sets every field to zero and the format word and version to this format's.
void InitModuleHeader(ModuleHeader* header);

// Reads the fields from 128 raw header bytes.
void DecodeModuleHeader(const uint8_t* raw, ModuleHeader* header);

// Writes the fields as 128 raw bytes; bytes no field covers are zero.
void EncodeModuleHeader(const ModuleHeader& header, uint8_t* raw);

// Returns true when `magic` is "TRZ" and a NUL; `exact` compares the letters
// with case, otherwise ASCII case is ignored.
bool MagicMatches(const uint8_t* magic, bool exact);

// Returns true when `version` is exactly "1.60" and a NUL.
bool VersionMatches(const uint8_t* version);

// Returns true when `version` is exactly "1.61" and a NUL: a coded module.
bool CodedVersionMatches(const uint8_t* version);

// Sets the header's version to "1.61".
void SetCodedVersion(ModuleHeader* header);

// Returns where the bit stream starts, counted from the module's first byte:
// after the header and the four texts.
uint32_t ModuleBodyOffset(const ModuleHeader& header);

// Returns the key byte that scrambles a module's bit stream.
uint8_t ModuleKeyByte(const char* password, uint8_t flags);
