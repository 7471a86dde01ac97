// CRC-32 by carry-less multiplication (PCLMULQDQ) on x86-64 hosts, chosen at
// run time; the portable code in common/crc32.cc does the rest.
#pragma once

#include <stdint.h>

#if defined(__x86_64__) && !defined(TRZ_SMALL_CODE) && !defined(TRZ_NO_CRC_FOLD) && \
    (defined(__GNUC__) || defined(__clang__))
#define TRZ_CRC32_FOLD 1

// Returns true when the processor has PCLMULQDQ and SSE4.1.
bool Crc32FoldAvailable();

// Folds `blocks` (at least 4) 16-byte blocks of `data`, with the plain
// register `s` (not inverted) taken in, into the 16 bytes `out`: the
// register after `data` is the register after `out` taken from 0.
void Crc32Fold(const uint8_t* data, uint32_t blocks, uint32_t s,
               uint8_t out[16]);
#endif
