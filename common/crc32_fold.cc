// CRC-32 folding with carry-less multiplication: four 128-bit lanes each
// advanced 512 bits at a time, then folded into one. Compiled for PCLMULQDQ
// and SSE4.1 by function attributes alone, so the rest of the build keeps the
// baseline instruction set; callers check Crc32FoldAvailable first.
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

}  // namespace

// The processor is asked on first use, not by the compiler's feature table,
// whose start-up constructor asks it some twenty questions: in a virtual
// machine each one traps, and all of them cost a tiny install a tenth of a
// millisecond.
bool Crc32FoldAvailable() {
  static int known = 0;  // 0: not asked yet, 1: available, 2: not
  int state = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (state == 0) {
    unsigned a, b, c, d;
    bool has = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) != 0 &&
               (c & bit_SSE4_1) != 0;
    state = has ? 1 : 2;
    __atomic_store_n(&known, state, __ATOMIC_RELAXED);
  }
  return state == 1;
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
  Vec lane0 = Load(data) ^ Vec{static_cast<long long>(s), 0};
  Vec lane1 = Load(data + 16);
  Vec lane2 = Load(data + 32);
  Vec lane3 = Load(data + 48);
  data += 64;
  for (blocks -= 4; blocks >= 4; blocks -= 4, data += 64) {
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
