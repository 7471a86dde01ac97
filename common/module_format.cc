// Module header encoding, the header tests and the scrambling key.
#include "common/module_format.h"

#include "common/bytes.h"
#include "common/crc32.h"

namespace {

// Converts the module header between its fields and its 128 stored bytes, one field at a time, so
// the struct's padding and alignment never reach the file. Decoding tests nothing: a reader must
// pass the kept magic and version bytes to the match functions itself. A new header comes from
// decoding a nearly empty raw image. The same text lengths that are stored here also give the
// place where the bit stream begins.
const char kMagic[4] = {'T', 'R', 'Z', 0};
const char kVersion[5] = {'1', '.', '6', '0', 0};
const char kCodedVersion[5] = {'1', '.', '6', '1', 0};

// The fifth byte compared is the NUL, so "1.600" fails; a sixth byte is not looked at.
bool SameVersion(const uint8_t* version, const char* text) {
  for (int i = 0; i < 5; ++i)
    if (version[i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

}  // namespace

void InitModuleHeader(ModuleHeader* header) {
  // Starting from zeroed bytes makes each field the decoder fills come out zero, without a list of
  // fields here.
  uint8_t raw[kModuleHeaderSize] = {};
  for (int i = 0; i < 4; ++i) raw[kOffMagic + i] = kMagic[i];
  for (int i = 0; i < 5; ++i) raw[kOffVersion + i] = kVersion[i];
  DecodeModuleHeader(raw, header);
}

void DecodeModuleHeader(const uint8_t* raw, ModuleHeader* h) {
  for (int i = 0; i < 4; ++i) h->magic[i] = raw[kOffMagic + i];
  for (int i = 0; i < 6; ++i) h->version[i] = raw[kOffVersion + i];
  h->producerTextLength = raw[kOffProducerTextLength];
  h->oldCrc = LoadLe32(raw + kOffOldCrc);
  h->oldNameLength = raw[kOffOldNameLength];
  // Times are signed: stored 0xFFFFFFFE becomes -2.
  h->accessTime = static_cast<int32_t>(LoadLe32(raw + kOffAccessTime));
  h->modifyTime = static_cast<int32_t>(LoadLe32(raw + kOffModifyTime));
  h->newCrc = LoadLe32(raw + kOffNewCrc);
  h->newNameLength = raw[kOffNewNameLength];
  h->blockSize = LoadLe16(raw + kOffBlockSize);
  h->newFileSize = LoadLe32(raw + kOffNewFileSize);
  h->bitStreamLength = LoadLe32(raw + kOffBitStreamLength);
  h->blockCount = LoadLe32(raw + kOffBlockCount);
  h->literalOffset = LoadLe32(raw + kOffLiteralOffset);
  h->commentLength = LoadLe16(raw + kOffCommentLength);
  h->passwordCrc = LoadLe32(raw + kOffPasswordCrc);
  h->flags = raw[kOffFlags];
}

void EncodeModuleHeader(const ModuleHeader& h, uint8_t* raw) {
  // Clears the gaps between fields, such as 0x0F to 0x12, which would otherwise keep whatever the
  // caller's buffer held.
  for (uint32_t i = 0; i < kModuleHeaderSize; ++i) raw[i] = 0;
  for (int i = 0; i < 4; ++i) raw[kOffMagic + i] = h.magic[i];
  for (int i = 0; i < 6; ++i) raw[kOffVersion + i] = h.version[i];
  raw[kOffProducerTextLength] = h.producerTextLength;
  StoreLe32(raw + kOffOldCrc, h.oldCrc);
  raw[kOffOldNameLength] = h.oldNameLength;
  StoreLe32(raw + kOffAccessTime, static_cast<uint32_t>(h.accessTime));
  StoreLe32(raw + kOffModifyTime, static_cast<uint32_t>(h.modifyTime));
  StoreLe32(raw + kOffNewCrc, h.newCrc);
  raw[kOffNewNameLength] = h.newNameLength;
  StoreLe16(raw + kOffBlockSize, h.blockSize);
  StoreLe32(raw + kOffNewFileSize, h.newFileSize);
  StoreLe32(raw + kOffBitStreamLength, h.bitStreamLength);
  StoreLe32(raw + kOffBlockCount, h.blockCount);
  StoreLe32(raw + kOffLiteralOffset, h.literalOffset);
  StoreLe16(raw + kOffCommentLength, h.commentLength);
  StoreLe32(raw + kOffPasswordCrc, h.passwordCrc);
  raw[kOffFlags] = h.flags;
}

bool MagicMatches(const uint8_t* magic, bool exact) {
  for (int i = 0; i < 3; ++i) {
    uint8_t c = magic[i];
    // Folds only a to z; a byte such as 0xF4 stays as it is and fails.
    if (!exact && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(kMagic[i])) return false;
  }
  return magic[3] == 0;
}

bool VersionMatches(const uint8_t* version) { return SameVersion(version, kVersion); }

bool CodedVersionMatches(const uint8_t* version) {
  return SameVersion(version, kCodedVersion);
}

void SetCodedVersion(ModuleHeader* header) {
  for (int i = 0; i < 5; ++i) header->version[i] = static_cast<uint8_t>(kCodedVersion[i]);
}

uint8_t ModuleKeyByte(const char* password, uint8_t flags) {
  uint32_t key = PositionHash(password);
  // Only bit 7 matters: "abc" gives 0x56, or 0x56 ^ 0xA7 = 0xF1 with the flag set.
  if (flags & kFlagAltKey) key ^= kAltKeyXor;
  return static_cast<uint8_t>(key);
}

uint32_t ModuleBodyOffset(const ModuleHeader& header) {
  // The sum cannot overflow: at most 128 + 3 * 255 + 65535 = 66428.
  return kModuleHeaderSize + header.producerTextLength + header.oldNameLength +
         header.newNameLength + header.commentLength;
}
