// ExactCost: the least cost over every OLD read position after every block,
// a dynamic program of (blocks x OLD size) states. The reference the beam
// search is measured against.
#include <algorithm>

#include "tools/arrival_table.h"
#include "tools/block_encoder.h"

namespace {

const uint64_t kUnreached = UINT64_MAX / 4;

// Stores in miss[p] the number of bytes in which OLD at p differs from the
// block, for every p where the block fits in OLD.
void CountAllMismatches(const PatchInput& in, uint32_t start, uint32_t length,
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

}  // namespace

uint64_t ExactCost(const PatchInput& in, std::vector<PatchBlock>* blocks) {
  const uint32_t positions = in.oldSize + 1;
  const uint32_t count = BlockCount(in.newSize, in.blockSize);
  std::vector<uint64_t> cur(positions, kUnreached), next(positions);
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
    uint32_t best = static_cast<uint32_t>(
        std::min_element(cur.begin(), cur.end()) - cur.begin());
    // Literals first, then reads and seeks where cheaper: ties go to the
    // kinds that cost no seek. Sweeps without branches, marks stored in
    // one run.
    const uint64_t literal = LiteralBits(length), merge = MergeBits(length, 0);
    uint64_t* __restrict to = next.data();
    const uint64_t* __restrict from = cur.data();
    uint8_t* __restrict mark = marks.data();
    for (uint32_t p = 0; p < positions; ++p) to[p] = from[p] + literal;
    std::fill(marks.begin(), marks.end(), uint8_t{kByLiteral});
    if (in.oldSize >= length) {
      CountAllMismatches(in, start, length, &miss);
      const uint32_t span = in.oldSize - length + 1;
      const uint16_t* __restrict m = miss.data();
      uint64_t* __restrict toRead = to + length;
      uint8_t* __restrict markRead = mark + length;
      for (uint32_t p = 0; p < span; ++p) {
        const uint64_t c = from[p] + (m[p] ? merge + 8ull * m[p] : CopyBits());
        const bool better = c < toRead[p];
        toRead[p] = better ? c : toRead[p];
        markRead[p] = better ? uint8_t{kByOldRead} : markRead[p];
      }
      const uint64_t seek = cur[best] + SeekCopyBits();
      const uint32_t seekSpan = static_cast<uint32_t>(std::min<uint64_t>(span, uint64_t{in.seekLimit} + 1));
      for (uint32_t q = 0; q < seekSpan; ++q) {
        const bool better = m[q] == 0 && seek < toRead[q];
        toRead[q] = better ? seek : toRead[q];
        markRead[q] = better ? uint8_t{kBySeek} : markRead[q];
      }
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

bool ExactFits(const PatchInput& in) {
  uint64_t work = uint64_t{in.newSize} * in.oldSize;
  uint64_t states = uint64_t{BlockCount(in.newSize, in.blockSize)} * (in.oldSize + 1);
  return work <= (uint64_t{1} << 29) && states <= (uint64_t{1} << 27);
}
