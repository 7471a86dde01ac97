// How each state of a dynamic program over OLD positions was reached, two
// bits per state, so that the cheapest blocks can be traced back.
#pragma once

#include <stdint.h>

#include <vector>

enum Arrival : uint8_t { kByLiteral = 1, kByOldRead = 2, kBySeek = 3 };

class ArrivalTable {
 public:
  void Reset(uint64_t states) { bits_.assign((states + 3) / 4, 0); }
  void Set(uint64_t i, Arrival a) {
    uint8_t& b = bits_[i / 4];
    int shift = 2 * (i % 4);
    b = static_cast<uint8_t>((b & ~(3 << shift)) | (a << shift));
  }
  // Sets the `count` states from `first` on to marks[0], marks[1], ...
  void SetRun(uint64_t first, const uint8_t* marks, uint32_t count) {
    uint32_t i = 0;
    for (; i < count && (first + i) % 4 != 0; ++i) Set(first + i, static_cast<Arrival>(marks[i]));
    uint8_t* out = bits_.data() + (first + i) / 4;
    for (; i + 4 <= count; i += 4)
      *out++ = static_cast<uint8_t>(marks[i] | marks[i + 1] << 2 | marks[i + 2] << 4 |
                                    marks[i + 3] << 6);
    for (; i < count; ++i) Set(first + i, static_cast<Arrival>(marks[i]));
  }
  Arrival Get(uint64_t i) const {
    return static_cast<Arrival>((bits_[i / 4] >> (2 * (i % 4))) & 3);
  }

 private:
  std::vector<uint8_t> bits_;
};
