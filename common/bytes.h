// Little-endian fields, encoded and decoded byte by byte so that the result
// does not depend on the compiler's integer sizes or the buffer's alignment,
// and the bounded byte sink every stream writer stores through.
#pragma once

#include <stdint.h>

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Appends bytes, each XORed with the key byte (0: plain), to a buffer of
// `capacity` bytes; past it, or with a null buffer, only counts them, and a
// byte that did not fit marks the writer overflowed.
class ByteWriter {
 public:
  ByteWriter(uint8_t* buffer, uint32_t capacity, uint8_t keyByte = 0)
      : buffer_(buffer), capacity_(capacity), length_(0), keyByte_(keyByte),
        overflowed_(false) {}

  void Put(uint8_t byte) {
    if (buffer_) {
      if (length_ < capacity_)
        buffer_[length_] = static_cast<uint8_t>(byte ^ keyByte_);
      else
        overflowed_ = true;
    }
    ++length_;
  }

  uint32_t length() const { return length_; }
  bool overflowed() const { return overflowed_; }

 private:
  uint8_t* buffer_;
  uint32_t capacity_;
  uint32_t length_;
  uint8_t keyByte_;
  bool overflowed_;
};
