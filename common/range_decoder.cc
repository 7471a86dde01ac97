// The range decoder and the probabilities' starting state; also in the DOS
// stub, so it needs no 64-bit arithmetic.
#include "common/range_coder.h"

void InitProbs(Prob* probs, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) probs[i] = kProbHalf;
}

void RangeDecoder::Start(NextByte next, void* context) {
  next_ = next;
  context_ = context;
  range_ = 0xFFFFFFFFu;
  code_ = 0;
  // RangeEncoder drops its first byte, which is always 0, so these four bytes fill code_
  // completely.
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_(context_);
}

uint32_t RangeDecoder::DecodeBit(Prob* prob) {
  // Shifting before multiplying keeps the product within 32 bits; EncodeBit rounds the same way,
  // and both sides must agree exactly.
  uint32_t bound = (range_ >> kProbBits) * *prob;
  uint32_t bit;
  if (code_ < bound) {
    range_ = bound;
    *prob = static_cast<Prob>(*prob + ((kProbOne - *prob) >> kProbMove));
    bit = 0;
  } else {
    range_ -= bound;
    code_ -= bound;
    *prob = static_cast<Prob>(*prob - (*prob >> kProbMove));
    bit = 1;
  }
  // At most one byte is taken per bit, at the same points where EncodeBit shifts one out.
  if (range_ < kRangeTop) {
    range_ <<= 8;
    code_ = (code_ << 8) | next_(context_);
  }
  return bit;
}

uint32_t RangeDecoder::DecodeDirect(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    // A fresh copy each time, so the adaptation DecodeBit makes is thrown away.
    Prob half = kProbHalf;
    value = (value << 1) | DecodeBit(&half);
  }
  return value;
}

uint32_t RangeDecoder::DecodeTree(Prob* probs, int count) {
  // The leading 1 marks the depth: with count 3, bits 1, 0, 1 lead through nodes 1, 3, 6 to 13,
  // and 13 - 8 gives 5.
  uint32_t node = 1;
  for (int i = 0; i < count; ++i) node = (node << 1) | DecodeBit(probs + node);
  return node - (1u << count);
}
