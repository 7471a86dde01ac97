// The bit reader: one large block for the whole stream, never larger than
// what the package really holds behind the current position.
#include "installer/bit_reader.h"

namespace {

// Returns the number of bytes between the stream's position and its end,
// leaving the position where it was; 0 when it cannot be told.
uint32_t BytesLeft(PlatformFile* stream) {
  uint32_t here = 0, end = 0;
  if (!FileTell(stream, &here)) return 0;
  bool ok = FileSeekEnd(stream, 0) && FileTell(stream, &end);
  FileSeek(stream, here);
  return ok && end > here ? end - here : 0;
}

}  // namespace

BitReader::BitReader(PlatformFile* stream, uint32_t length, uint32_t key)
    : position_(0xFFFFFFFFu),
      currentByte_(0),
      bitIndex_(8),
      length_(length),
      keyByte_(static_cast<uint8_t>(key)),
      buffer_(nullptr),
      stream_(stream),
      exhausted_(false) {
  for (int i = 0; i < 8; ++i) bitMasks_[i] = static_cast<uint8_t>(1u << i);
  uint32_t left = BytesLeft(stream_);
  if (length_ > left) length_ = left;
  if (length_ == 0) return;
  buffer_ = LargeAlloc(length_);
  if (!buffer_) {
    length_ = 0;
    return;
  }
  Load();
}

BitReader::~BitReader() { LargeFree(buffer_); }

void BitReader::Load() {
  length_ = LargeLoad(buffer_, stream_, length_);
  position_ = 0xFFFFFFFFu;
}

void BitReader::Refill() {
  ++position_;
  if (position_ >= length_) {
    exhausted_ = true;
    position_ = length_;
    currentByte_ = 0;
  } else {
    currentByte_ = static_cast<uint8_t>(LargeByte(buffer_, position_) ^ keyByte_);
  }
  bitIndex_ = 0;
}

uint8_t BitReader::NextBit() {
  if (bitIndex_ > 7) Refill();
  if (exhausted_) return 0;
  uint8_t mask = bitMasks_[bitIndex_++];
  return (currentByte_ & mask) == mask ? 1 : 0;
}

uint8_t BitReader::NextByte() {
  uint8_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = static_cast<uint8_t>(v | (bitMasks_[i] * NextBit()));
  return v;
}

void BitReader::ReadBytes(uint8_t* destination, int16_t count) {
  for (int16_t i = 0; i < count; ++i) destination[i] = NextByte();
}
