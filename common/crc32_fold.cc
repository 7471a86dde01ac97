// CRC-32 folding with carry-less multiplication: four 128-bit lanes each
// advanced 512 bits at a time (four 512-bit ones 2048 bits at a time where
// the processor multiplies 512-bit registers), then folded into one.
// Compiled for those instructions by function attributes alone, so the rest
// of the build keeps the baseline instruction set; callers check
// Crc32FoldAvailable first.
#include "common/crc32_fold.h"

#ifdef TRZ_CRC32_FOLD

#include <cpuid.h>

namespace {

typedef long long Vec __attribute__((vector_size(16)));

// Returns x^n mod P in the bit-reflected form the multiplier takes: the
// coefficient of x^i at bit 63 - i. P is the CRC-32 polynomial (normal form
// 0x104C11DB7); a product of two such 64-bit values comes out one bit short
// of the 128-bit reflected form, which the exponents below allow for.
constexpr uint64_t ReflectedPowerModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i)
    if (r & (1ull << i)) reflected |= 1ull << (63 - i);
  return reflected;
}

// The constants that move a 128-bit lane `bits` further on: its first 64
// bits (the low half) times x^(bits + 64), its last 64 times x^bits, each
// less the one bit the multiplier adds.
struct FoldConstants {
  uint64_t first;
  uint64_t last;
};
constexpr FoldConstants Constants(int bits) {
  return {ReflectedPowerModP(bits + 63), ReflectedPowerModP(bits - 1)};
}
constexpr FoldConstants kBy2048 = Constants(2048);
constexpr FoldConstants kBy512 = Constants(512);
constexpr FoldConstants kBy128 = Constants(128);

__attribute__((target("pclmul,sse4.1"))) inline Vec Load(const uint8_t* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Returns `lane` moved on by the distance of `k`, added to `next`.
__attribute__((target("pclmul,sse4.1"))) inline Vec Fold(Vec lane, Vec k,
                                                          Vec next) {
  return __builtin_ia32_pclmulqdq128(lane, k, 0x00) ^
         __builtin_ia32_pclmulqdq128(lane, k, 0x11) ^ next;
}

typedef long long Wide __attribute__((vector_size(64)));

__attribute__((target("avx512f,vpclmulqdq"))) inline Wide LoadWide(const uint8_t* p) {
  Wide v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Returns the four 128-bit lanes of `lane` each moved on by the distance
// of `k`, added to `next`.
__attribute__((target("avx512f,vpclmulqdq"))) inline Wide FoldWide(Wide lane, Wide k,
                                                                    Wide next) {
#ifdef __clang__
  return __builtin_ia32_pclmulqdq512(lane, k, 0x00) ^
         __builtin_ia32_pclmulqdq512(lane, k, 0x11) ^ next;
#else
  return __builtin_ia32_vpclmulqdq_v8di(lane, k, 0x00) ^
         __builtin_ia32_vpclmulqdq_v8di(lane, k, 0x11) ^ next;
#endif
}

// Folds the first 16 * n of `blocks` (at least 16) 16-byte blocks of `data`,
// with the plain register `s` taken in, into the four lanes `out` that the
// 128-bit loop would hold after them. Returns the blocks folded.
__attribute__((target("avx512f,vpclmulqdq"))) uint32_t FoldWideLanes(
    const uint8_t* data, uint32_t blocks, uint32_t s, Vec out[4]) {
  const long long f = static_cast<long long>(kBy2048.first);
  const long long l = static_cast<long long>(kBy2048.last);
  const Wide by2048 = {f, l, f, l, f, l, f, l};
  const long long g = static_cast<long long>(kBy512.first);
  const long long m = static_cast<long long>(kBy512.last);
  const Wide by512 = {g, m, g, m, g, m, g, m};
  Wide lane0 = LoadWide(data) ^ Wide{static_cast<long long>(s), 0, 0, 0, 0, 0, 0, 0};
  Wide lane1 = LoadWide(data + 64);
  Wide lane2 = LoadWide(data + 128);
  Wide lane3 = LoadWide(data + 192);
  uint32_t used = 16;
  for (; blocks - used >= 16; used += 16) {
    const uint8_t* p = data + 16 * used;
    lane0 = FoldWide(lane0, by2048, LoadWide(p));
    lane1 = FoldWide(lane1, by2048, LoadWide(p + 64));
    lane2 = FoldWide(lane2, by2048, LoadWide(p + 128));
    lane3 = FoldWide(lane3, by2048, LoadWide(p + 192));
  }
  // Each 128-bit lane of one register lies 512 bits before its like in the
  // next: the last register ends as the four lanes of the narrow loop.
  Wide last = FoldWide(FoldWide(FoldWide(lane0, by512, lane1), by512, lane2), by512, lane3);
  __builtin_memcpy(out, &last, sizeof last);
  return used;
}

// Returns true when the processor multiplies 512-bit registers and the
// system keeps them.
bool WideFoldAvailable() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (c & bit_VPCLMULQDQ) == 0 ||
      (b & bit_AVX512F) == 0 || !__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0)
    return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // SSE, AVX, the mask registers and both halves of the 512-bit state.
  return (low & 0xE6u) == 0xE6u;
}

int fold_level = 0;  // 0: not asked yet, 1: none, 2: 128-bit, 3: 512-bit too

}  // namespace

// The processor is asked on first use, not by the compiler's feature table,
// whose start-up constructor asks it some twenty questions: in a virtual
// machine each one traps, and all of them cost a tiny install a tenth of a
// millisecond.
bool Crc32FoldAvailable() {
  int level = __atomic_load_n(&fold_level, __ATOMIC_RELAXED);
  if (level == 0) {
    unsigned a, b, c, d;
    bool has = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) != 0 &&
               (c & bit_SSE4_1) != 0;
    level = !has ? 1 : WideFoldAvailable() ? 3 : 2;
    __atomic_store_n(&fold_level, level, __ATOMIC_RELAXED);
  }
  return level >= 2;
}

__attribute__((target("pclmul,sse4.1"))) void Crc32Fold(const uint8_t* data,
                                                        uint32_t blocks,
                                                        uint32_t s,
                                                        uint8_t out[16]) {
  const Vec by512 = {static_cast<long long>(kBy512.first),
                     static_cast<long long>(kBy512.last)};
  const Vec by128 = {static_cast<long long>(kBy128.first),
                     static_cast<long long>(kBy128.last)};
  // The register enters as the first 32 bits of the message.
  Vec lane0, lane1, lane2, lane3;
  if (blocks >= 16 && __atomic_load_n(&fold_level, __ATOMIC_RELAXED) == 3) {
    Vec lanes[4];
    uint32_t used = FoldWideLanes(data, blocks, s, lanes);
    lane0 = lanes[0];
    lane1 = lanes[1];
    lane2 = lanes[2];
    lane3 = lanes[3];
    data += 16 * used;
    blocks -= used;
  } else {
    lane0 = Load(data) ^ Vec{static_cast<long long>(s), 0};
    lane1 = Load(data + 16);
    lane2 = Load(data + 32);
    lane3 = Load(data + 48);
    data += 64;
    blocks -= 4;
  }
  for (; blocks >= 4; blocks -= 4, data += 64) {
    lane0 = Fold(lane0, by512, Load(data));
    lane1 = Fold(lane1, by512, Load(data + 16));
    lane2 = Fold(lane2, by512, Load(data + 32));
    lane3 = Fold(lane3, by512, Load(data + 48));
  }
  Vec lane = Fold(Fold(Fold(lane0, by128, lane1), by128, lane2), by128, lane3);
  for (; blocks > 0; --blocks, data += 16) lane = Fold(lane, by128, Load(data));
  __builtin_memcpy(out, &lane, 16);
}

#endif  // TRZ_CRC32_FOLD
