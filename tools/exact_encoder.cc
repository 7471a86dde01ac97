// ExactCost: the least cost over every OLD read position after every block,
// a dynamic program of (blocks x OLD size) states. The reference the beam
// search is measured against.
#include <algorithm>
#include <limits>

#include "tools/arrival_table.h"
#include "tools/block_encoder.h"

namespace {

// The program is built twice on x86-64 ELF hosts, for AVX2 and for any CPU,
// the loader choosing one on the CPU it runs on; its sweeps are inlined so
// that both builds hold their own.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define TRZ_CLONES __attribute__((target_clones("avx2", "default")))
#define TRZ_INLINE __attribute__((always_inline)) inline
#else
#define TRZ_CLONES
#define TRZ_INLINE inline
#endif

// Stores in miss[p] the number of bytes in which OLD at p differs from the
// block, for every p where the block fits in OLD.
TRZ_INLINE void CountAllMismatches(const PatchInput& in, uint32_t start, uint32_t length,
                        std::vector<uint16_t>* miss) {
  uint32_t span = in.oldSize - length + 1;
  std::fill(miss->begin(), miss->begin() + span, 0);
  uint16_t* m = miss->data();
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = in.newData[start + i];
    const uint8_t* o = in.oldData + i;
    for (uint32_t p = 0; p < span; ++p) m[p] = static_cast<uint16_t>(m[p] + (o[p] != c));
  }
}

// A block's costs: `merge` before its bytes, `differ` more per byte that
// differs, `seek` for a seek with the cost before it.
template <typename Cost>
struct SweepCosts {
  Cost literal, merge, differ, copy, seek;
};

// Sets to[q] and mark[q] for q0 <= q < q1 >= length: a Literal from q, then
// the read from q - length (m[q - length] bytes differ) and, with Seeks, a
// seek there where cheaper; ties go to the kinds that cost no seek. No
// branches: the winners are hard to predict.
template <typename Cost, bool Seeks>
TRZ_INLINE void Sweep(const Cost* __restrict from, Cost* __restrict to, uint8_t* __restrict mark,
           const uint16_t* __restrict m, uint32_t length, uint32_t q0, uint32_t q1,
           const SweepCosts<Cost> c) {
  const Cost* __restrict here = from + q0;
  const Cost* __restrict back = from + (q0 - length);
  const uint16_t* __restrict differ = m + (q0 - length);
  Cost* __restrict out = to + q0;
  uint8_t* __restrict outMark = mark + q0;
  const size_t n = q1 > q0 ? q1 - q0 : 0;
  for (size_t i = 0; i < n; ++i) {
    Cost v = here[i] + c.literal;
    uint8_t k = kByLiteral;
    const Cost d = differ[i];
    const Cost r = back[i] + (d ? c.merge + c.differ * d : c.copy);
    k = r < v ? uint8_t{kByOldRead} : k;
    v = r < v ? r : v;
    if (Seeks) {
      const bool s = d == 0 && c.seek < v;
      k = s ? uint8_t{kBySeek} : k;
      v = s ? c.seek : v;
    }
    out[i] = v;
    outMark[i] = k;
  }
}

// Sweep with seeks over the targets [low, high) (shifted by `length`) within
// q0 <= q < q1, each seek costing c.seek.
template <typename Cost>
TRZ_INLINE void SweepTargets(const Cost* from, Cost* to, uint8_t* mark, const uint16_t* m,
                             uint32_t length, uint32_t q0, uint32_t q1,
                             const SweepCosts<Cost>& c, uint64_t low, uint64_t high) {
  const uint64_t a = low + length > q0 ? low + length : q0;
  const uint64_t b = high + length < q1 ? high + length : q1;
  if (a < b)
    Sweep<Cost, true>(from, to, mark, m, length, static_cast<uint32_t>(a),
                      static_cast<uint32_t>(b), c);
}

// Sweep with seeks over q0 <= q < q1, a seek from OLD position `at` to
// q - length costing c.seek plus perBit per bit of its distance: one flat
// sweep per run of targets whose distance has the same bit count.
template <typename Cost>
TRZ_INLINE void SweepByDistance(const Cost* from, Cost* to, uint8_t* mark, const uint16_t* m,
                                uint32_t length, uint32_t q0, uint32_t q1, SweepCosts<Cost> c,
                                uint32_t at, Cost perBit) {
  const Cost base = c.seek;
  SweepTargets(from, to, mark, m, length, q0, q1, c, at, uint64_t{at} + 1);
  for (uint32_t bits = 1; bits <= 32; ++bits) {
    const uint64_t near = uint64_t{1} << (bits - 1), far = uint64_t{1} << bits;
    c.seek = static_cast<Cost>(base + perBit * static_cast<Cost>(bits));
    SweepTargets(from, to, mark, m, length, q0, q1, c, at + near, at + far);
    if (at >= near)
      SweepTargets(from, to, mark, m, length, q0, q1, c, at >= far ? at - far + 1 : 0,
                   at - near + 1);
  }
}

// Returns the first index of the least of from[0 .. n - 1] (n > 0): the least
// of each run of positions, branch-free, then a search of the run that
// holds the first least.
template <typename Cost>
TRZ_INLINE uint32_t FirstLeast(const Cost* from, uint32_t n) {
  const uint32_t kRun = 256;
  Cost least = from[0];
  uint32_t run = 0;
  for (uint32_t r = 0; r < n; r += kRun) {
    const uint32_t end = n - r > kRun ? r + kRun : n;
    Cost m = from[r];
    for (uint32_t i = r; i < end; ++i) m = from[i] < m ? from[i] : m;
    if (m < least) {
      least = m;
      run = r;
    }
  }
  uint32_t i = run;
  while (from[i] != least) ++i;
  return i;
}

// The program with costs of type Cost, which must hold every cost and
// kUnreached plus the literal bits of all blocks.
template <typename Cost>
TRZ_INLINE uint64_t ExactProgram(const PatchInput& in, std::vector<PatchBlock>* blocks) {
  const Cost unreached = std::numeric_limits<Cost>::max() / 4;
  const uint32_t positions = in.oldSize + 1;
  const uint32_t count = BlockCount(in.newSize, in.blockSize);
  std::vector<Cost> cur(positions, unreached), next(positions);
  std::vector<uint16_t> miss(positions);
  std::vector<uint8_t> marks(positions);
  ArrivalTable arrival;
  std::vector<uint32_t> seekFrom;
  if (blocks) {
    arrival.Reset(uint64_t{count} * positions);
    seekFrom.assign(count, 0);
  }
  cur[0] = 0;
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t start = b * in.blockSize;
    uint32_t length = BlockLength(in, b);
    const uint64_t row = uint64_t{b} * positions;
    const uint32_t best = FirstLeast(cur.data(), positions);
    // One sweep over the positions a block can end at.
    const BlockCosts& costs = in.costs;
    const Cost literal = static_cast<Cost>(LiteralBits(costs, length));
    const Cost merge = static_cast<Cost>(MergeBits(costs, length, 0));
    const Cost differ = static_cast<Cost>(costs.mergeDiffer - costs.mergeSame);
    const Cost copy = static_cast<Cost>(CopyBits(costs));
    const Cost seek = static_cast<Cost>(cur[best] + costs.seek);
    Cost* __restrict to = next.data();
    const Cost* __restrict from = cur.data();
    uint8_t* __restrict mark = marks.data();
    const uint32_t reads = in.oldSize >= length ? length : positions;  // first q a read reaches
    for (uint32_t q = 0; q < reads; ++q) {
      to[q] = from[q] + literal;
      mark[q] = kByLiteral;
    }
    if (reads < positions) {
      CountAllMismatches(in, start, length, &miss);
      const uint16_t* __restrict m = miss.data();  // m[q - length]: the read that ends at q
      const uint32_t seekEnd =
          static_cast<uint32_t>(std::min<uint64_t>(positions, uint64_t{in.seekLimit} + 1 + length));
      const SweepCosts<Cost> c = {literal, merge, differ, copy, seek};
      if (costs.seekPerBit == 0)
        Sweep<Cost, true>(from, to, mark, m, length, reads, seekEnd, c);
      else
        SweepByDistance<Cost>(from, to, mark, m, length, reads, seekEnd, c, best,
                              static_cast<Cost>(costs.seekPerBit));
      Sweep<Cost, false>(from, to, mark, m, length, std::max(reads, seekEnd), positions, c);
    }
    if (blocks) arrival.SetRun(row, marks.data(), positions);
    if (blocks) seekFrom[b] = best;
    cur.swap(next);
  }
  uint32_t end = static_cast<uint32_t>(
      std::min_element(cur.begin(), cur.end()) - cur.begin());
  uint64_t cost = cur[end];
  if (!blocks) return cost;

  blocks->assign(count, {kLiteral, 0});
  uint32_t p = end;
  for (uint32_t b = count; b-- > 0;) {
    uint32_t start = b * in.blockSize;
    uint32_t length = BlockLength(in, b);
    Arrival how = arrival.Get(uint64_t{b} * positions + p);
    if (how == kByLiteral) continue;
    uint32_t from = p - length;
    if (how == kBySeek) {
      (*blocks)[b] = {kSeekCopy, from};
      p = seekFrom[b];
      continue;
    }
    bool same = std::equal(in.newData + start, in.newData + start + length,
                           in.oldData + from);
    (*blocks)[b] = {same ? kCopy : kMerge, 0};
    p = from;
  }
  return cost;
}

TRZ_CLONES uint64_t ExactProgram32(const PatchInput& in, std::vector<PatchBlock>* blocks) {
  return ExactProgram<int32_t>(in, blocks);
}

TRZ_CLONES uint64_t ExactProgram64(const PatchInput& in, std::vector<PatchBlock>* blocks) {
  return ExactProgram<int64_t>(in, blocks);
}

}  // namespace

uint64_t ExactCost(const PatchInput& in, std::vector<PatchBlock>* blocks) {
  // 32-bit costs where every cost, unreached ones included, stays below
  // 2^31: twice the states per vector.
  const BlockCosts& c = in.costs;
  const uint64_t perByte = std::max({c.mergeSame, c.mergeDiffer, c.literalByte});
  const uint64_t perBlock = std::max({c.copy, c.merge, c.literal, c.seek + 32 * c.seekPerBit});
  const uint64_t most = perByte * in.newSize + perBlock * BlockCount(in.newSize, in.blockSize);
  return most < (1u << 29) ? ExactProgram32(in, blocks) : ExactProgram64(in, blocks);
}

bool ExactFits(const PatchInput& in) {
  uint64_t work = uint64_t{in.newSize} * in.oldSize;
  uint64_t states = uint64_t{BlockCount(in.newSize, in.blockSize)} * (in.oldSize + 1);
  return work <= (uint64_t{1} << 29) && states <= (uint64_t{1} << 27);
}
