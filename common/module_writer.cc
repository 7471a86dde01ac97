// Bit writer, block encoder and module serialiser.
#include "common/module_writer.h"

#include "common/text.h"

// Turns a list of blocks into a bit stream and a literal stream, then lays both out behind a
// header and its texts. Bits collect in one pending byte that goes to the byte writer when full,
// so Finish must run before the stream's length or last byte is used. The block encoder keeps a
// cursor that moves as the decoder's does, and each block's length and OLD position come from it.
// WriteModule comes last, on finished streams.
BitWriter::BitWriter(uint8_t* buffer, uint32_t capacity, uint8_t keyByte)
    : out_(buffer, capacity, keyByte), current_(0), bitIndex_(0) {}

void BitWriter::PutBit(uint32_t bit) {
  // The mask lets PutByte pass a shifted value without trimming it.
  if (bit & 1) current_ = static_cast<uint8_t>(current_ | (1u << bitIndex_));
  if (++bitIndex_ == 8) {
    out_.Put(current_);
    // Bits are only ever ORed in, so the byte must be zero before the next one begins.
    current_ = 0;
    bitIndex_ = 0;
  }
}

void BitWriter::PutByte(uint8_t value) {
  for (int i = 0; i < 8; ++i) PutBit(value >> i);
}

void BitWriter::PutBytes(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) PutByte(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t BitWriter::Finish() {
  // On a byte boundary nothing is stored, so a second call changes nothing.
  if (bitIndex_ != 0) {
    out_.Put(current_);
    current_ = 0;
    bitIndex_ = 0;
  }
  return out_.length();
}

void AdvancePatchCursor(const PatchInput& in, const PatchBlock& block, PatchCursor* at) {
  // Must be taken before `written` moves, since the length depends on it.
  uint32_t len = PatchBlockLength(in, *at);
  if (block.kind == kSeekCopy) at->oldPosition = block.oldPosition;
  if (block.kind != kLiteral) {
    // With OLD of 6 bytes, position 4 and a block of 4, only 2 bytes are there and the position
    // stops at 6. The comparison also keeps the unsigned subtraction from wrapping.
    uint32_t there = at->oldPosition < in.oldSize ? in.oldSize - at->oldPosition : 0;
    at->oldPosition += there < len ? there : len;
  }
  at->written += len;
}

EncodeResult EncodePatch(const PatchInput& in, const PatchBlock* blocks,
                         uint32_t count, BitWriter* bits, ByteWriter* literals) {
  PatchCursor at = {0, 0};
  EncodeResult result = EncodePatchPart(in, blocks, count, &at, bits, literals);
  if (result != kEncodeOk) return result;
  // Tested once all blocks are done, as a part encoded on its own may rightly end before NEW does.
  if (at.written != in.newSize) return kEncodeTooFewBlocks;
  if (bits->overflowed() || literals->overflowed()) return kEncodeOverflow;
  return kEncodeOk;
}

// On a fault `at` stays at the failing block, but that block's kind bits are already in the
// stream, so the output is of no use.
EncodeResult EncodePatchPart(const PatchInput& in, const PatchBlock* blocks,
                             uint32_t count, PatchCursor* at, BitWriter* bits,
                             ByteWriter* literals) {
  for (uint32_t b = 0; b < count; ++b) {
    // This is 0 once NEW is complete; such a block leaves just its kind bits, plus the position
    // for a seek.
    uint32_t len = PatchBlockLength(in, *at);
    const uint8_t* target = in.newData + at->written;
    BlockKind kind = blocks[b].kind;
    bits->PutBit(kind >> 1);
    bits->PutBit(kind & 1);
    if (kind == kSeekCopy) {
      // Three bytes would silently drop the top of a larger position: 0x1000000 would be stored as
      // 0.
      if (blocks[b].oldPosition > kMaxSeekPosition) return kEncodeSeekRange;
      bits->PutBytes(blocks[b].oldPosition, 3);
    }
    if (kind == kLiteral) {
      for (uint32_t i = 0; i < len; ++i) literals->Put(target[i]);
    } else {
      // A Merge block may run past the end of OLD, as the decoder reads
      // what is there; the bytes beyond come from the literals.
      uint32_t oldPos = kind == kSeekCopy ? blocks[b].oldPosition : at->oldPosition;
      uint32_t there = oldPos < in.oldSize ? in.oldSize - oldPos : 0;
      if (there > len) there = len;
      if (kind != kMerge && there < len) return kEncodeOldOverrun;
      const uint8_t* source = in.oldData + oldPos;
      if (kind == kMerge) {
        for (uint32_t i = 0; i < len; ++i) {
          // The bound comes first so that nothing past OLD's end is read; those bytes get flag 0
          // and a literal.
          bool same = i < there && source[i] == target[i];
          bits->PutBit(same ? 1 : 0);
          if (!same) literals->Put(target[i]);
        }
      } else {
        // One test after the block: a loop without an early exit compares
        // many bytes at a time.
        uint8_t differ = 0;
        for (uint32_t i = 0; i < len; ++i) differ |= source[i] ^ target[i];
        if (differ) return kEncodeMismatch;
      }
    }
    // Last, because the block's source and target are worked out from the cursor before it moves.
    AdvancePatchCursor(in, blocks[b], at);
  }
  return kEncodeOk;
}

uint32_t ModuleLength(const ModuleTexts& texts, uint32_t bitStreamLength,
                      uint32_t literalLength) {
  return kModuleHeaderSize + TextLength(texts.producer) +
         TextLength(texts.oldName) + TextLength(texts.newName) +
         TextLength(texts.comment) + bitStreamLength + literalLength;
}

namespace {

uint8_t* PutText(uint8_t* out, const char* text) {
  while (*text) *out++ = static_cast<uint8_t>(*text++);
  return out;
}

uint8_t* PutBlock(uint8_t* out, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) *out++ = data[i];
  return out;
}

}  // namespace

EncodeResult WriteModule(ModuleHeader* header, const ModuleTexts& texts,
                         const uint8_t* bitStream, uint32_t bitStreamLength,
                         const uint8_t* literals, uint32_t literalLength,
                         uint8_t* out, uint32_t capacity) {
  uint32_t producer = TextLength(texts.producer);
  uint32_t oldName = TextLength(texts.oldName);
  uint32_t newName = TextLength(texts.newName);
  uint32_t comment = TextLength(texts.comment);
  // The limits are those of the one-byte and two-byte length fields. Both this test and the
  // capacity test come before the header or `out` is touched, so a failure leaves them unchanged.
  if (producer > 255 || oldName > 255 || newName > 255 || comment > 0xFFFF)
    return kEncodeTooLong;
  uint32_t length = ModuleLength(texts, bitStreamLength, literalLength);
  if (length > capacity) return kEncodeOverflow;
  header->producerTextLength = static_cast<uint8_t>(producer);
  header->oldNameLength = static_cast<uint8_t>(oldName);
  header->newNameLength = static_cast<uint8_t>(newName);
  header->commentLength = static_cast<uint16_t>(comment);
  header->bitStreamLength = bitStreamLength;
  // What precedes the literals: a module of 587 bytes with 7 literals gives 580.
  header->literalOffset = length - literalLength;
  // Must follow the assignments above, or the stored header would hold stale lengths.
  EncodeModuleHeader(*header, out);
  uint8_t* p = out + kModuleHeaderSize;
  p = PutText(p, texts.producer);
  p = PutText(p, texts.oldName);
  p = PutText(p, texts.newName);
  p = PutText(p, texts.comment);
  p = PutBlock(p, bitStream, bitStreamLength);
  PutBlock(p, literals, literalLength);
  return kEncodeOk;
}
