// The bit reader's refills: pieces of the stream unscrambled as they arrive.
#include "installer/bit_reader.h"

BitReader::BitReader(PlatformFile* stream, uint32_t length, uint8_t key)
    : stream_(stream),
      unread_(length),
      bits_(0),
      held_(0),
      real_(0),
      next_(0),
      fill_(0),
      key_(key),
      exhausted_(false) {}

bool BitReader::Refill() {
  uint32_t want = unread_ < kBufferSize ? unread_ : kBufferSize;
  uint32_t got = want == 0 ? 0 : FileRead(stream_, buffer_, want);
  // A stream that ends early ends the bits there.
  unread_ = got < want ? 0 : unread_ - got;
  for (uint32_t i = 0; i < got; ++i) buffer_[i] ^= key_;
  next_ = 0;
  fill_ = static_cast<uint16_t>(got);
  return got > 0;
}

void BitReader::Fill() {
  while (held_ <= 24) {
    uint32_t byte = 0;
    if (next_ < fill_ || Refill()) {
      byte = buffer_[next_++];
      real_ += 8;
    }
    bits_ |= byte << held_;
    held_ += 8;
  }
}
