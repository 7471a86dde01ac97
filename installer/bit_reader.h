// Serves a module's bit stream: loaded whole into a large block, each byte
// unscrambled with the key byte as it is fetched, least significant bit first.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

class BitReader {
 public:
  // Loads the bit stream from `stream`'s current position: `length` bytes,
  // or as many as really follow when the stream ends sooner. Only the low 8
  // bits of `key` count. Leaves the stream after the bytes loaded.
  BitReader(PlatformFile* stream, uint32_t length, uint32_t key);
  ~BitReader();

  // Returns the next bit. Past the loaded stream it returns 0 and marks the
  // reader exhausted.
  uint8_t NextBit();

  // Returns the next 8 bits, the first in bit 0.
  uint8_t NextByte();

  // Fills destination[0..count-1], each by one NextByte.
  void ReadBytes(uint8_t* destination, int16_t count);

  // Returns true once a bit was asked for past the loaded stream: the
  // module's bit stream was cut short or is malformed.
  bool exhausted() const { return exhausted_; }

  uint32_t length() const { return length_; }

 private:
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  void Load();
  void Refill();

  uint32_t position_;
  uint8_t currentByte_;
  uint8_t bitIndex_;
  uint8_t bitMasks_[8];
  uint32_t length_;
  uint8_t keyByte_;
  LargeBlock* buffer_;
  PlatformFile* stream_;
  bool exhausted_;
};
