// Serves a module's bit stream from the package through a small buffer that
// is refilled as it empties: any length in a fixed amount of memory. Bytes
// are unscrambled with the key byte, bits handed out least significant first.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

class BitReader {
 public:
#ifdef TRZ_SMALL_CODE
  typedef uint32_t Word;
#else
  typedef uint64_t Word;  // a refill takes up to 8 bytes
#endif

  // Reads `length` bytes of bits from `stream`, from its current position
  // on, as they are needed; a stream that ends sooner ends the bits there.
  // The reader is the stream's only user while it lives.
  BitReader(PlatformFile* stream, uint32_t length, uint8_t key);

  // Returns the next `count` bits (1 to 24) as a number whose bit 0 is the
  // first. Past the end of the stream the bits are 0 and the reader is
  // marked exhausted.
  uint32_t ReadBits(int count) {
    if (held_ < count) Fill();
    uint32_t value = static_cast<uint32_t>(bits_) & ((1u << count) - 1u);
    bits_ >>= count;
    held_ -= count;
    if (real_ < count) exhausted_ = true;
    real_ = real_ < count ? 0 : real_ - count;
    return value;
  }

  uint8_t NextBit() { return static_cast<uint8_t>(ReadBits(1)); }

  // Takes pairs of zero bits (of one bits with `ones`), up to `most` of
  // them, while the stream holds them. Returns how many it took; never
  // marks the reader exhausted.
  uint32_t SkipPairs(uint32_t most, bool ones) {
    // Most calls meet a pair of another kind first and take none.
    if (held_ >= 2 && (bits_ & 3u) != (ones ? 3u : 0u)) return 0;
    return TakePairs(most, ones);
  }

  // Returns true once a bit was asked for past the end of the stream: the
  // module's bit stream was cut short or is malformed.
  bool exhausted() const { return exhausted_; }

 private:
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Does SkipPairs' work.
  uint32_t TakePairs(uint32_t most, bool ones);
#ifndef TRZ_SMALL_CODE
  // Returns how many bytes of the buffer from the next on, up to `most`,
  // are all zero bits (all one bits with `ones`).
  uint32_t RunBytes(bool ones, uint32_t most) const;
#endif
  // Tops the held bits up to at least 25, with zeros past the end, taking
  // as many whole bytes at once as fit in a Word.
  void Fill();
  // Reads the next piece of the stream into the buffer. Returns false at
  // its end.
  bool Refill();

#ifdef TRZ_SMALL_CODE
  static const uint32_t kBufferSize = 2048;
#else
  static const uint32_t kBufferSize = 16384;
#endif
  PlatformFile* stream_;
  uint32_t unread_;  // bytes of the stream not yet in the buffer
  Word bits_;        // held bits, the next in bit 0
  int held_;         // bits in `bits_`
  int real_;         // of them, bits of the stream (the rest are padding)
  uint16_t next_;
  uint16_t fill_;
  uint8_t key_;
  bool exhausted_;
  // Bytes more, so that a fill may load a Word wherever it stands.
  uint8_t buffer_[kBufferSize + sizeof(Word) - 1];
};
