// RefineBlocks: the exact dynamic program once more, but only over the OLD
// positions near a given path, so that it runs in time linear in NEW.
#include <algorithm>

#include "tools/arrival_table.h"
#include "tools/block_encoder.h"
#include "tools/mismatch_count.h"

namespace {

const uint64_t kUnreached = UINT64_MAX / 4;

// The OLD positions low .. low + count - 1, the states kept after one block.
struct Band {
  uint32_t low, count;
  uint32_t end() const { return low + count; }
};

// Blocks from this length on are compared a position at a time, many
// bytes at once; shorter ones a byte at a time over all positions.
const uint32_t kWideCompare = 32;

// Stores in miss[p - low] how many bytes of the block OLD at p differs in,
// for low <= p < high (every such block lies inside OLD).
void CountMismatches(const PatchInput& in, uint32_t start, uint32_t length,
                     uint32_t low, uint32_t high, std::vector<uint16_t>* miss) {
  miss->assign(high - low, 0);
  uint16_t* __restrict m = miss->data();
  const uint32_t span = high - low;
  if (length >= kWideCompare) {
    for (uint32_t k = 0; k < span; ++k)
      m[k] = static_cast<uint16_t>(
          ::CountMismatches(in.oldData + low + k, in.newData + start, length));
    return;
  }
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = in.newData[start + i];
    const uint8_t* __restrict o = in.oldData + low + i;
    for (uint32_t k = 0; k < span; ++k) m[k] = static_cast<uint16_t>(m[k] + (o[k] != c));
  }
}

// Returns true when the one state at OLD `from` reads the block of
// `length` bytes at NEW offset `begin` exactly and lands on `to`, the one
// state after it.
bool CopiesOn(const PatchInput& in, uint32_t begin, uint32_t length, uint32_t from,
              uint32_t to) {
  return uint64_t{from} + length == to && to <= in.oldSize &&
         AgreeingBytes(in.oldData + from, in.newData + begin, length) == length;
}

// The banded program over blocks [first, last), entering at OLD position
// `enter`. Hands the blocks it finds to store(b, block), last first, and
// returns their cost when it is below `limit`; returns `limit` and stores
// nothing otherwise.
template <typename Store>
uint64_t RefineCore(const PatchInput& in, const std::vector<uint32_t>& path,
                    uint32_t first, uint32_t last, uint32_t radius, uint32_t enter,
                    uint64_t limit, const std::vector<uint8_t>& narrow, const Store& store) {
  // Band b holds the positions within `radius` of the path after block b
  // (only the path's own where narrow[b - first]); each takes `stride`
  // states of the table.
  auto bandAt = [&](uint32_t b) {
    const uint32_t r = narrow[b - first] ? 0 : radius;
    uint32_t low = path[b] > r ? path[b] - r : 0;
    uint64_t high = std::min<uint64_t>(in.oldSize, uint64_t{path[b]} + r);
    return Band{low, static_cast<uint32_t>(high - low + 1)};
  };
  const uint64_t stride = std::min<uint64_t>(2ull * radius + 1, uint64_t{in.oldSize} + 1);
  ArrivalTable arrival;
  arrival.Reset(stride * (last - first));
  std::vector<uint32_t> seekFrom(last - first);
  Band prev = {enter, 1};
  std::vector<uint64_t> cur(1, 0), next;
  std::vector<uint16_t> readMiss, seekMiss;
  std::vector<uint8_t> marks;
  for (uint32_t b = first; b < last; ++b) {
    const uint32_t begin = b * in.blockSize;
    const uint32_t length = BlockLength(in, b);
    const Band band = bandAt(b);
    if (prev.count == 1 && band.count == 1 && length != 0 &&
        CopiesOn(in, begin, length, prev.low, band.low)) {
      // Inside a settled run: what the sweeps below find, without their
      // tables. A Literal cannot land there; a seek to the same bytes can,
      // and wins only where it costs less than the Copy.
      const uint64_t copy = cur[0] + CopyBits(in.costs);
      const uint64_t seek = cur[0] + SeekCopyBits(in.costs, prev.low, prev.low);
      const bool seeks = prev.low <= in.seekLimit && seek < copy;
      cur[0] = seeks ? seek : copy;
      arrival.Set(stride * (b - first), seeks ? kBySeek : kByOldRead);
      seekFrom[b - first] = prev.low;
      prev = band;
      continue;
    }
    // Reads from p land on p + length, and so do seeks to p.
    uint32_t readLow = 0, readHigh = 0, seekLow = 0, seekHigh = 0;
    const uint32_t toLow = band.low > length ? band.low - length : 0;
    const uint32_t toHigh = band.end() > length ? band.end() - length : 0;
    if (in.oldSize >= length) {
      const uint32_t lastStart = in.oldSize - length + 1;
      readLow = std::max(prev.low, toLow);
      readHigh = std::min({prev.end(), toHigh, lastStart});
      if (readLow < readHigh) CountMismatches(in, begin, length, readLow, readHigh, &readMiss);
      seekLow = toLow;
      seekHigh = static_cast<uint32_t>(
          std::min<uint64_t>({toHigh, lastStart, uint64_t{in.seekLimit} + 1}));
      if (seekLow < seekHigh && !(seekLow == readLow && seekHigh == readHigh))
        CountMismatches(in, begin, length, seekLow, seekHigh, &seekMiss);
    }
    const std::vector<uint16_t>& exact =
        seekLow == readLow && seekHigh == readHigh ? readMiss : seekMiss;
    uint64_t least = kUnreached;
    for (uint64_t c : cur) least = std::min(least, c);  // branch-free, unlike min_element
    uint32_t best = static_cast<uint32_t>(std::find(cur.begin(), cur.end(), least) - cur.begin());
    seekFrom[b - first] = prev.low + best;
    const BlockCosts& costs = in.costs;
    const uint32_t seekFromHere = prev.low + best;
    const uint64_t literal = LiteralBits(costs, length), merge = MergeBits(costs, length, 0);
    const uint64_t differ = costs.mergeDiffer - costs.mergeSame;
    // Literals first, then reads and seeks where cheaper: ties go to the
    // kinds that cost no seek. Sweeps without branches, as the winners are
    // hard to predict.
    next.assign(band.count, kUnreached);
    marks.assign(band.count, kByLiteral);
    for (uint32_t q = std::max(prev.low, band.low); q < std::min(prev.end(), band.end()); ++q)
      next[q - band.low] = cur[q - prev.low] + literal;
    for (uint32_t p = readLow; p < readHigh; ++p) {
      const uint16_t miss = readMiss[p - readLow];
      const uint64_t v = cur[p - prev.low] + (miss ? merge + differ * miss : CopyBits(costs));
      uint64_t& slot = next[p + length - band.low];
      uint8_t& mark = marks[p + length - band.low];
      const bool better = v < slot;
      mark = better ? uint8_t{kByOldRead} : mark;
      slot = better ? v : slot;
    }
    for (uint32_t p = seekLow; p < seekHigh; ++p) {
      uint64_t& slot = next[p + length - band.low];
      uint8_t& mark = marks[p + length - band.low];
      const uint64_t seekCost = cur[best] + SeekCopyBits(costs, seekFromHere, p);
      const bool better = exact[p - seekLow] == 0 && seekCost < slot;
      mark = better ? uint8_t{kBySeek} : mark;
      slot = better ? seekCost : slot;
    }
    arrival.SetRun(stride * (b - first), marks.data(), band.count);
    cur.swap(next);
    prev = band;
  }
  uint32_t end = static_cast<uint32_t>(std::min_element(cur.begin(), cur.end()) - cur.begin());
  if (cur[end] >= limit) return limit;

  uint32_t p = prev.low + end;
  for (uint32_t b = last; b-- > first;) {
    const uint32_t begin = b * in.blockSize;
    const uint32_t length = BlockLength(in, b);
    Arrival how = arrival.Get(stride * (b - first) + p - bandAt(b).low);
    if (how == kByLiteral) {
      store(b, PatchBlock{kLiteral, 0});
      continue;
    }
    uint32_t from = p - length;
    if (how == kBySeek) {
      store(b, PatchBlock{kSeekCopy, from});
      p = seekFrom[b - first];
      continue;
    }
    bool same = std::equal(in.newData + begin, in.newData + begin + length, in.oldData + from);
    store(b, PatchBlock{same ? kCopy : kMerge, 0});
    p = from;
  }
  return cur[end];
}

// Copy blocks in a row (at least this many, and as many bytes) whose
// inside the refinement leaves as it is: no block costs less than a Copy.
// The full band still reaches kRunMargin blocks (and bytes) into the runs
// from both sides, where a detour may pay.
const uint32_t kSettledRun = 128, kSettledBytes = 8192;
const uint32_t kRunMargin = 32, kMarginBytes = 2048;

// RefineCore over blocks [first, last) of the path whose blocks blockOf(b)
// gives, its band narrowed to the path itself inside the settled runs.
template <typename BlockOf, typename Store>
uint64_t RefineAroundRuns(const PatchInput& in, const std::vector<uint32_t>& path,
                          const BlockOf& blockOf, uint32_t first, uint32_t last,
                          uint32_t radius, uint32_t enter, const Store& store) {
  std::vector<uint8_t> settled(last - first, 0);
  const uint32_t run = std::max(kSettledRun, kSettledBytes / in.blockSize);
  const uint32_t margin = std::max(kRunMargin, kMarginBytes / in.blockSize);
  uint64_t before = 0;
  for (uint32_t b = first, p = enter; b < last;) {
    uint32_t e = b;
    for (; e < last && blockOf(e).kind == kCopy; p = path[e], ++e) before += CopyBits(in.costs);
    if (e - b >= run)
      std::fill(settled.begin() + (b + margin - first), settled.begin() + (e - margin - first), 1);
    if (e == last) break;
    before += BlockBits(in, e, blockOf(e), p);
    p = path[e];
    b = e + 1;
  }
  return RefineCore(in, path, first, last, radius, enter, before, settled, store);
}

}  // namespace

std::vector<uint32_t> PathPositions(const PatchInput& in,
                                    const std::vector<PatchBlock>& blocks) {
  std::vector<uint32_t> after(blocks.size());
  uint32_t p = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    p = NextPosition(in, static_cast<uint32_t>(b), blocks[b], p);
    after[b] = p;
  }
  return after;
}


BlockChoice RefineBlocks(const PatchInput& in, const BlockChoice& start,
                         uint32_t radius) {
  const uint32_t count = static_cast<uint32_t>(start.blocks.size());
  if (count == 0 || count != BlockCount(in.newSize, in.blockSize)) return start;
  std::vector<uint32_t> path = PathPositions(in, start.blocks);
  BlockChoice out = start;
  out.cost = RefineAroundRuns(
      in, path, [&](uint32_t b) { return start.blocks[b]; }, 0, count, radius, 0,
      [&](uint32_t b, const PatchBlock& block) { out.blocks[b] = block; });
  return out.cost < start.cost ? out : start;
}

PathPiece RefinePiece(const PatchInput& in, const PathPiece& path, uint32_t first,
                      uint32_t last, uint32_t radius) {
  const uint32_t enter = first == 0 ? path.start : path.after[first - 1];
  PathPiece piece;
  piece.first = first;
  piece.start = enter;
  piece.kinds.assign(path.kinds.begin() + first, path.kinds.begin() + last);
  piece.after.assign(path.after.begin() + first, path.after.begin() + last);
  piece.cost = RefineAroundRuns(in, path.after, [&](uint32_t b) { return PieceBlock(in, path, b); },
                                first, last, radius, enter,
                                [&](uint32_t b, const PatchBlock& block) {
                            piece.kinds[b - first] = block.kind;
                            if (block.kind == kSeekCopy)
                              piece.after[b - first] = NextPosition(in, b, block, 0);
                          });
  // Positions after the blocks that do not seek follow from those before.
  for (uint32_t b = first, p = enter; b < last; ++b)
    p = piece.after[b - first] = NextPosition(in, b, PieceBlock(in, piece, b), p);
  return piece;
}
