// The binary adaptive range coder of coded (1.61) modules: 15-bit
// probabilities that move 1/16 of the way to each coded bit, a 32-bit range
// renormalised a byte at a time. docs/module_format.md gives it to the bit.
#pragma once

#include <stdint.h>

#include "common/bytes.h"

// The probability, in 1/32768ths, that the next bit is 0.
typedef uint16_t Prob;

const int kProbBits = 15;
const uint32_t kProbOne = 1u << kProbBits;
const Prob kProbHalf = kProbOne / 2;
const int kProbMove = 4;
const uint32_t kRangeTop = 1u << 24;

// Sets `count` probabilities to one half.
void InitProbs(Prob* probs, uint32_t count);

// Codes bits into a buffer, each finished byte XORed with the key byte. A
// null buffer counts bytes without storing them.
class RangeEncoder {
 public:
  RangeEncoder(uint8_t* buffer, uint32_t capacity, uint8_t keyByte);

  // Codes bit 0 of `bit` with probability `*prob`, then adapts it.
  void EncodeBit(Prob* prob, uint32_t bit);
  // Codes the low `count` bits of `value` (count <= 32), highest first,
  // each with a probability of one half that is not kept.
  void EncodeDirect(uint32_t value, int count);
  // Codes the low `count` bits of `value`, highest first, through the bit
  // tree `probs` (1 << count entries, entry 0 unused).
  void EncodeTree(Prob* probs, int count, uint32_t value);
  // Codes as EncodeTree does and returns the price of `value` by the
  // probabilities as they stood before each bit (see BitPrice); stores
  // them, highest bit first, in `before[0 .. count - 1]`.
  uint32_t EncodeTreePriced(Prob* probs, int count, uint32_t value, Prob* before);
  // Stores the last bytes. Returns the stream's length in bytes.
  uint32_t Finish();

  uint32_t length() const { return out_.length(); }
  bool overflowed() const { return out_.overflowed(); }

 private:
  void ShiftLow();
  void Store(uint8_t byte);

  ByteWriter out_;
  uint64_t low_;
  uint32_t range_;
  uint32_t pending_;  // bytes held back: the cache byte and the 0xFFs after it
  uint8_t cache_;
  bool first_;  // the first cache byte is always 0 and is never stored
};

// The price of a bit by its probability, sixteen probabilities a step.
struct BitPriceTable {
  uint16_t price[kProbOne >> 4];
};
extern const BitPriceTable kBitPrices;

// Returns the cost of coding bit 0 of `bit` with probability `prob`, in
// 1/16ths of a bit.
inline uint32_t BitPrice(Prob prob, uint32_t bit) {
  return kBitPrices.price[(bit & 1 ? kProbOne - prob : prob) >> 4];
}

// Returns the cost in 1/16ths of a bit of coding `value` through the bit
// tree `probs` of `count` levels.
uint32_t TreePrice(const Prob* probs, int count, uint32_t value);

// Reads coded bits. `next` hands out the stream's bytes, already
// unscrambled, and 0 past its end.
class RangeDecoder {
 public:
  typedef uint8_t (*NextByte)(void* context);
  // Reads the first four bytes.
  void Start(NextByte next, void* context);

  uint32_t DecodeBit(Prob* prob);
  uint32_t DecodeDirect(int count);
  // Returns the `count`-bit value read through the bit tree `probs`.
  uint32_t DecodeTree(Prob* probs, int count);

 private:
  NextByte next_;
  void* context_;
  uint32_t range_;
  uint32_t code_;
};
