// The range encoder and the price of a coded bit.
#include "common/range_coder.h"

RangeEncoder::RangeEncoder(uint8_t* buffer, uint32_t capacity, uint8_t keyByte)
    : out_(buffer, capacity, keyByte),
      low_(0),
      range_(0xFFFFFFFFu),
      pending_(1),
      cache_(0),
      first_(true) {}

void RangeEncoder::Store(uint8_t byte) {
  if (first_) {
    first_ = false;
    return;
  }
  out_.Put(byte);
}

// Moves the top byte of `low_` out. A byte that a later carry may still
// raise (0xFF) is held back with the one before it.
void RangeEncoder::ShiftLow() {
  if (low_ < 0xFF000000u || low_ >= 0x100000000ull) {
    uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    Store(static_cast<uint8_t>(cache_ + carry));
    for (; pending_ > 1; --pending_) Store(static_cast<uint8_t>(0xFF + carry));
    pending_ = 0;
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++pending_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void RangeEncoder::EncodeBit(Prob* prob, uint32_t bit) {
  uint32_t bound = (range_ >> kProbBits) * *prob;
  if ((bit & 1) == 0) {
    range_ = bound;
    *prob = static_cast<Prob>(*prob + ((kProbOne - *prob) >> kProbMove));
  } else {
    low_ += bound;
    range_ -= bound;
    *prob = static_cast<Prob>(*prob - (*prob >> kProbMove));
  }
  if (range_ < kRangeTop) {
    range_ <<= 8;
    ShiftLow();
  }
}

void RangeEncoder::EncodeDirect(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    Prob half = kProbHalf;
    EncodeBit(&half, value >> i);
  }
}

void RangeEncoder::EncodeTree(Prob* probs, int count, uint32_t value) {
  uint32_t node = 1;
  for (int i = count - 1; i >= 0; --i) {
    uint32_t bit = (value >> i) & 1;
    EncodeBit(probs + node, bit);
    node = (node << 1) | bit;
  }
}

uint32_t RangeEncoder::EncodeTreePriced(Prob* probs, int count, uint32_t value,
                                        Prob* before) {
  uint32_t price = 0;
  uint32_t node = 1;
  for (int i = count - 1; i >= 0; --i) {
    uint32_t bit = (value >> i) & 1;
    Prob* prob = probs + node;
    *before++ = *prob;
    price += BitPrice(*prob, bit);
    EncodeBit(prob, bit);
    node = (node << 1) | bit;
  }
  return price;
}

uint32_t RangeEncoder::Finish() {
  for (int i = 0; i < 5; ++i) ShiftLow();
  return out_.length();
}

namespace {

// Returns 16 x -log2(x / kProbOne) for 1 <= x <= kProbOne, rounded down:
// the whole bits by shifting, four fraction bits by squaring the mantissa.
constexpr uint32_t NegLog2x16(uint32_t x) {
  int whole = 0;
  while ((x << whole) < kProbOne) ++whole;
  uint64_t m = static_cast<uint64_t>(x) << whole << (16 - kProbBits);  // in [2^16, 2^17)
  uint32_t frac = 0;
  for (int i = 0; i < 4; ++i) {
    m = m * m >> 16;
    frac <<= 1;
    if (m >= (1u << 17)) {
      m >>= 1;
      frac |= 1;
    }
  }
  // log2(x / kProbOne) = -whole + frac / 16: the price is 16 whole - frac.
  return 16u * static_cast<uint32_t>(whole) - frac;
}

constexpr BitPriceTable MakePrices() {
  BitPriceTable t = {};
  for (uint32_t i = 0; i < (kProbOne >> 4); ++i)
    t.price[i] = static_cast<uint16_t>(NegLog2x16((i << 4) + 8));
  return t;
}

}  // namespace

constexpr BitPriceTable kBitPrices = MakePrices();

uint32_t TreePrice(const Prob* probs, int count, uint32_t value) {
  uint32_t price = 0;
  uint32_t node = 1;
  for (int i = count - 1; i >= 0; --i) {
    uint32_t bit = (value >> i) & 1;
    price += BitPrice(probs[node], bit);
    node = (node << 1) | bit;
  }
  return price;
}
