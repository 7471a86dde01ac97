// The bit reader's refills, pieces of the stream unscrambled as they
// arrive, and runs of zero pairs taken many at a time.
#include "installer/bit_reader.h"

#include "common/bytes.h"

BitReader::BitReader(PlatformFile* stream, uint32_t length, uint8_t key)
    : stream_(stream),
      unread_(length),
      bits_(0),
      held_(0),
      real_(0),
      next_(0),
      fill_(0),
      key_(key),
      exhausted_(false) {
  for (uint32_t i = kBufferSize; i < sizeof buffer_; ++i) buffer_[i] = 0;
}

bool BitReader::Refill() {
  uint32_t want = unread_ < kBufferSize ? unread_ : kBufferSize;
  uint32_t got = want == 0 ? 0 : FileRead(stream_, buffer_, want);
  // A stream that ends early ends the bits there.
  unread_ = got < want ? 0 : unread_ - got;
  if (key_ != 0)
    for (uint32_t i = 0; i < got; ++i) buffer_[i] ^= key_;
  next_ = 0;
  fill_ = static_cast<uint16_t>(got);
  return got > 0;
}

void BitReader::Fill() {
  while (held_ <= 24) {
    if (next_ == fill_ && !Refill()) {
      held_ += 8;  // zeros past the end
      continue;
    }
    uint32_t room = static_cast<uint32_t>(8 * sizeof(Word) - held_) >> 3;
    uint32_t have = static_cast<uint32_t>(fill_ - next_);
    uint32_t take = have < room ? have : room;
    const uint8_t* p = buffer_ + next_;
#ifdef TRZ_SMALL_CODE
    Word word = LoadLe32(p);
#else
    Word word = LoadLe32(p) | static_cast<Word>(LoadLe32(p + 4)) << 32;
#endif
    // Bytes past the fill, and past the room, are not taken.
    if (take < sizeof(Word)) word &= (static_cast<Word>(1) << (8 * take)) - 1u;
    bits_ |= word << held_;
    held_ += static_cast<int>(8 * take);
    real_ += static_cast<int>(8 * take);
    next_ = static_cast<uint16_t>(next_ + take);
  }
}

namespace {

// Returns the number of zero bits below the lowest one of `x` (not 0).
inline int LowZeros(BitReader::Word x) {
  return sizeof x > 4 ? __builtin_ctzll(x) : __builtin_ctz(static_cast<uint32_t>(x));
}

}  // namespace

#ifndef TRZ_SMALL_CODE
uint32_t BitReader::RunBytes(bool ones, uint32_t most) const {
  const uint32_t like = ones ? 0xFFFFFFFFu : 0;
  uint32_t at = next_;
  uint32_t end = static_cast<uint32_t>(fill_ - next_) > most ? next_ + most : fill_;
  while (at + 8 <= end && LoadLe32(buffer_ + at) == like && LoadLe32(buffer_ + at + 4) == like)
    at += 8;
  while (at < end && buffer_[at] == static_cast<uint8_t>(like)) ++at;
  return at - next_;
}
#endif

uint32_t BitReader::TakePairs(uint32_t most, bool ones) {
  uint32_t taken = 0;
  while (taken < most) {
    if (held_ < 2) Fill();
    // The held padding is zero: only the stream's own bits count.
    Word look = ones ? ~bits_ : bits_;
#ifndef TRZ_SMALL_CODE
    if (look == 0 && held_ == real_ && most - taken >= static_cast<uint32_t>(held_ / 2) + 4) {
      // A long run: its whole bytes in the buffer go by without the word,
      // four pairs each; an odd held bit pairs with the first of them.
      uint32_t bytes = RunBytes(ones, (most - taken - held_ / 2) / 4);
      if (bytes > 0) {
        taken += held_ / 2 + 4 * bytes;
        next_ = static_cast<uint16_t>(next_ + bytes);
        held_ = real_ = held_ % 2;  // the last byte's top bit, unpaired
        bits_ = ones ? static_cast<Word>(held_) : 0;
        continue;
      }
    }
#endif
    int same = look == 0 ? held_ : LowZeros(look);
    // A bit of another kind among the stream's held bits ends the run.
    bool ends = same < real_;
    if (!ends) same = real_;
    uint32_t pairs = static_cast<uint32_t>(same) >> 1;
    if (pairs > most - taken) pairs = most - taken;
    if (pairs == 0) break;
    int used = static_cast<int>(pairs) * 2;
    bits_ = used == static_cast<int>(8 * sizeof(Word)) ? 0 : bits_ >> used;
    held_ -= used;
    real_ -= used;
    taken += pairs;
    if (ends) break;
  }
  return taken;
}
