// Counting the bytes in which two stretches differ: the innermost loop of
// every encoder, 16 bytes at a time where the processor allows.
#pragma once

#include <stdint.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Returns the number of bytes from the start in which a and b agree, at
// most `length`.
inline uint32_t AgreeingBytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint32_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= length; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
    if (differ) return i + static_cast<uint32_t>(__builtin_ctz(differ));
  }
#endif
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// Returns the number of bytes of x that are not zero.
inline uint32_t NonZeroBytes(uint64_t x) {
  const uint64_t low = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t top = (((x & low) + low) | x) & ~low;  // a byte's top bit: it is not zero
  return static_cast<uint32_t>((top >> 7) * 0x0101010101010101ull >> 56);
}

// Returns the number of i < length with a[i] != b[i].
inline uint32_t CountMismatches(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint32_t equal = 0, i = 0;
#ifdef __SSE2__
  // Equal bytes count -1 in byte lanes; a lane overflows only after 255
  // rounds, so the lanes are summed every 255 rounds at the latest.
  while (i + 16 <= length) {
    __m128i lanes = _mm_setzero_si128();
    for (uint32_t round = 0; round < 255 && i + 16 <= length; ++round, i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, y));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    equal += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                   _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  uint32_t differ = i - equal;
  for (; i + 8 <= length; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    differ += NonZeroBytes(x ^ y);
  }
  if (i + 4 <= length) {
    uint32_t x, y;
    memcpy(&x, a + i, 4);
    memcpy(&y, b + i, 4);
    differ += NonZeroBytes(x ^ y);
    i += 4;
  }
  for (; i < length; ++i) differ += a[i] != b[i];
  return differ;
}
