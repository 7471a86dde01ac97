// Suffix order by induction: a suffix is S-type when it is smaller than the
// one after it, L-type otherwise (the last one L). Only the S-type suffixes
// followed by an L-type one (the seeds) are sorted by comparison; one pass
// from the end places the other S-type suffixes, one from the start the
// L-type ones, each after the suffix it begins with one byte more.
#include <string.h>

#include <algorithm>
#include <utility>

#include "tools/parallel.h"
#include "tools/suffix_sort.h"

namespace {

// How many entries ahead a pass asks for the text of the entry it reads.
const uint32_t kAhead = 32;

// The farthest the first seed at or after `count` may lie for the order to
// be induced: every position up to it is sorted as well.
const uint32_t kMostExtra = 1u << 16;

const uint32_t kEmpty = 0xFFFFFFFFu;

// One bit per position of [0, room) of a text of `length` bytes, set for
// S-type; `afterS` is the type of the position at room (when room < length).
class Types {
 public:
  Types(const uint8_t* s, uint32_t length, uint32_t room, bool afterS)
      : bits_(room / 64 + 1, 0) {
    bool nextS = afterS;
    for (uint32_t i = room; i-- > 0;) {
      nextS = i + 1 < length && (s[i] < s[i + 1] || (s[i] == s[i + 1] && nextS));
      if (nextS) bits_[i >> 6] |= uint64_t{1} << (i & 63);
    }
  }
  bool S(uint32_t i) const { return bits_[i >> 6] >> (i & 63) & 1; }

 private:
  std::vector<uint64_t> bits_;
};

// Returns whether the suffix at p is S-type, reading on past equal bytes.
bool SType(const uint8_t* s, uint32_t length, uint32_t p) {
  while (p + 1 < length && s[p] == s[p + 1]) ++p;
  return p + 1 < length && s[p] < s[p + 1];
}

// Returns whether the suffixes at a and b agree on their first kSortDepth
// bytes.
bool AgreeToDepth(const uint8_t* s, uint32_t length, uint32_t a, uint32_t b) {
  if (length - a < kSortDepth || length - b < kSortDepth) return false;
  // Neighbours that agree for a while mostly part before the last word.
  if (LoadBigEndian(s + a + kSortDepth - 8) != LoadBigEndian(s + b + kSortDepth - 8)) return false;
  return memcmp(s + a, s + b, kSortDepth - 8) == 0;
}

// Orders by position each run of neighbours in sa[0, count) that agree on
// their first kSortDepth bytes (`sa` ordered by more of their bytes).
void OrderTiesByPosition(const uint8_t* s, uint32_t length, uint32_t* sa, uint32_t count,
                         unsigned threads) {
  // Each part lists the runs that begin in it, then the runs are sorted:
  // no part reads what another one moves.
  const uint32_t part = 1u << 16, parts = (count + part - 1) / part;
  std::vector<std::vector<SuffixRun>> runs(parts);
  ParallelFor(parts, threads, [&](size_t t) {
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{part} * (t + 1)));
    uint32_t i = static_cast<uint32_t>(part * t);
    auto tie = [&](uint32_t j) {
      if (j + kAhead < count) __builtin_prefetch(s + sa[j + kAhead] + kSortDepth - 8);
      return AgreeToDepth(s, length, sa[j - 1], sa[j]);
    };
    if (i > 0)
      while (i < end && tie(i)) ++i;  // in a run of the part before
    while (i < end) {  // i begins a run
      uint32_t j = i + 1;
      while (j < count && tie(j)) ++j;
      if (j - i >= 2) runs[t].push_back({i, j, kSortDepth});
      i = j;
    }
  });
  std::vector<SuffixRun> all;
  for (const auto& r : runs) all.insert(all.end(), r.begin(), r.end());
  ParallelFor(all.size(), threads, [&](size_t k) { std::sort(sa + all[k].begin, sa + all[k].end); });
}

}  // namespace

uint32_t InducedRoom(const uint8_t* text, uint32_t length, uint32_t count) {
  // Each suffix before `count` follows from the one after it, back to a
  // seed: the first seed at or after count - 1 ends the room.
  if (count == 0) return 0;
  for (uint32_t p = count - 1; p + 1 < length && p <= uint64_t{count} + kMostExtra; ++p)
    if (text[p] < text[p + 1] && !SType(text, length, p + 1)) return p + 1;
  return length - count <= kMostExtra ? length : 0;
}

void InducedOrder(const uint8_t* text, uint32_t length, uint32_t count, unsigned threads,
                  uint32_t* sa) {
  threads = std::max(1u, threads);
  const uint32_t room = InducedRoom(text, length, count);
  if (room == 0) return;
  const Types t(text, length, room, room < length && SType(text, length, room));
  // The room ends at the text's end (an L-type suffix) or after a seed.
  auto seed = [&](uint32_t p) { return t.S(p) && (p + 1 == room || !t.S(p + 1)); };
  std::vector<uint32_t> start, back, front;
  BucketStarts(text, length, room, threads, &start);
  // Seeds first in their buckets (those of a lesser first byte than second:
  // a seed's next suffix is L-type, and L-type suffixes precede S-type ones
  // of one first byte), sorted there by comparison.
  std::fill(sa, sa + room, kEmpty);
  front.assign(start.begin(), start.end() - 1);
  for (uint32_t p = 0; p < room; ++p)
    if (seed(p)) sa[front[BucketOf(text, length, p)]++] = p;
  std::vector<SuffixRun> runs;
  for (uint32_t b = 0; b < kBuckets; ++b)
    if (front[b] - start[b] >= 2) runs.push_back({start[b], front[b], 2});
  SortRuns(text, length, sa, std::move(runs), SortChunk(room, threads), threads);
  // From the end: every entry met is S-type; an S-type suffix before it
  // that is no seed goes to the back of its bucket.
  back.assign(start.begin() + 1, start.end());
  for (uint32_t i = room; i-- > 0;) {
    if (i >= kAhead && sa[i - kAhead] != kEmpty) __builtin_prefetch(text + sa[i - kAhead] - 1);
    const uint32_t p = sa[i];
    if (p == kEmpty || p == 0 || !t.S(p - 1)) continue;
    sa[--back[BucketOf(text, length, p - 1)]] = p - 1;
  }
  // From the start: the last suffix of the text first in its bucket (it
  // follows from none), then each L-type suffix before an entry met.
  front.assign(start.begin(), start.end() - 1);
  if (room == length) sa[front[BucketOf(text, length, length - 1)]++] = length - 1;
  for (uint32_t i = 0; i < room; ++i) {
    if (i + kAhead < room && sa[i + kAhead] != kEmpty) __builtin_prefetch(text + sa[i + kAhead] - 1);
    const uint32_t p = sa[i];
    if (p == kEmpty || p == 0 || t.S(p - 1)) continue;
    sa[front[BucketOf(text, length, p - 1)]++] = p - 1;
  }
  if (room > count) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < room; ++i)
      if (sa[i] < count) sa[kept++] = sa[i];
  }
  // Induced suffixes follow the order of the next to a byte more than the
  // sort depth: those that agree to it go by position.
  OrderTiesByPosition(text, length, sa, count, threads);
}
