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

// Returns whether the suffix at p is S-type, reading on past equal bytes.
bool SType(const uint8_t* s, uint32_t length, uint32_t p) {
  while (p + 1 < length && s[p] == s[p + 1]) ++p;
  return p + 1 < length && s[p] < s[p + 1];
}

// Calls visit(p) for each seed p in [begin, end), from the end.
template <typename Visit>
void ForSeeds(const uint8_t* s, uint32_t length, uint32_t begin, uint32_t end, const Visit& visit) {
  bool nextS = end < length && SType(s, length, end);
  for (uint32_t p = end; p-- > begin;) {
    const bool isS = p + 1 < length && (s[p] < s[p + 1] || (s[p] == s[p + 1] && nextS));
    if (isS && !nextS) visit(p);
    nextS = isS;
  }
}

// Empties sa[0, room), then puts the seeds of [0, room) at the front of
// their buckets (which begin at `start`), in no order, on up to `threads`
// threads; stores in `end` where each bucket's seeds end.
void PlaceSeeds(const uint8_t* s, uint32_t length, uint32_t room, unsigned threads,
                const std::vector<uint32_t>& start, uint32_t* sa, std::vector<uint32_t>* end) {
  // A part per MiB at most, each with a count per bucket.
  const unsigned parts = std::max(1u, std::min<unsigned>(threads, room / (1u << 20) + 1));
  const uint32_t span = (room + parts - 1) / parts;
  auto bounds = [&](size_t t) {
    return std::make_pair(static_cast<uint32_t>(span * t),
                          static_cast<uint32_t>(std::min<uint64_t>(room, uint64_t{span} * (t + 1))));
  };
  std::vector<std::vector<uint32_t>> fill(parts, std::vector<uint32_t>(kBuckets, 0));
  ParallelFor(parts, threads, [&](size_t t) {
    std::fill(sa + bounds(t).first, sa + bounds(t).second, kEmpty);
    ForSeeds(s, length, bounds(t).first, bounds(t).second,
             [&](uint32_t p) { ++fill[t][BucketOf(s, length, p)]; });
  });
  end->resize(kBuckets);
  for (uint32_t b = 0; b < kBuckets; ++b) {
    uint32_t at = start[b];
    for (unsigned t = 0; t < parts; ++t) {
      const uint32_t n = fill[t][b];
      fill[t][b] = at;
      at += n;
    }
    (*end)[b] = at;
  }
  ParallelFor(parts, threads, [&](size_t t) {
    ForSeeds(s, length, bounds(t).first, bounds(t).second,
             [&](uint32_t p) { sa[fill[t][BucketOf(s, length, p)]++] = p; });
  });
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
  const uint32_t part = 1u << 16, parts = (count + part - 1) / part;
  auto tie = [&](uint32_t j) {
    if (j + kAhead < count) __builtin_prefetch(s + sa[j + kAhead] + kSortDepth - 8);
    return AgreeToDepth(s, length, sa[j - 1], sa[j]);
  };
  // First where the first run that begins in each part begins (count where
  // none does); then each part sorts its runs, the last one on past the
  // part's end: the parts touch stretches of their own.
  std::vector<uint32_t> first(parts);
  ParallelFor(parts, threads, [&](size_t t) {
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{part} * (t + 1)));
    uint32_t i = static_cast<uint32_t>(part * t);
    if (i > 0)
      while (i < end && tie(i)) ++i;
    first[t] = i < end ? i : count;
  });
  ParallelFor(parts, threads, [&](size_t t) {
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{part} * (t + 1)));
    for (uint32_t i = first[t]; i < end;) {  // i begins a run
      uint32_t j = i + 1;
      while (j < count && tie(j)) ++j;
      if (j - i >= 2) std::sort(sa + i, sa + j);
      i = j;
    }
  });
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
                  uint32_t* sa, std::vector<uint32_t>* buckets) {
  threads = std::max(1u, threads);
  const uint32_t room = InducedRoom(text, length, count);
  if (room == 0) return;
  std::vector<uint32_t> start, seedEnd, back;
  BucketStarts(text, length, room, threads, &start);
  // Seeds first in their buckets (those of a lesser first byte than second:
  // a seed's next suffix is L-type, and L-type suffixes precede S-type ones
  // of one first byte), sorted there by comparison.
  PlaceSeeds(text, length, room, threads, start, sa, &seedEnd);
  std::vector<SuffixRun> runs;
  for (uint32_t b = 0; b < kBuckets; ++b)
    if (seedEnd[b] - start[b] >= 2) runs.push_back({start[b], seedEnd[b], 2});
  SortRuns(text, length, sa, std::move(runs), SortChunk(room, threads), threads);
  // From the end: every entry met is S-type, and so is a suffix before it
  // whose first byte is not greater; that one (no seed) goes to the back of
  // its bucket.
  back.assign(start.begin() + 1, start.end());
  for (uint32_t i = room; i-- > 0;) {
    if (i >= kAhead && sa[i - kAhead] != kEmpty) __builtin_prefetch(text + sa[i - kAhead]);
    const uint32_t p = sa[i];
    if (p == kEmpty || p == 0 || text[p - 1] > text[p]) continue;
    sa[--back[BucketOf(text, length, p - 1)]] = p - 1;
  }
  // From the start: the last suffix of the text first (it follows from
  // none), then each L-type suffix before an entry met, at the front of the
  // suffixes of its first byte: there the L-type ones, in order, make up
  // the buckets of a lesser second byte and the front of the equal one.
  // The S-type entries of a first byte are its last ones, from the S-type
  // part of its equal bucket on.
  uint32_t front[256];
  for (uint32_t c = 0; c < 256; ++c) front[c] = start[257 * c];
  if (room == length) sa[front[text[length - 1]]++] = length - 1;
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t sFrom = back[257 * c + c + 1], end = start[257 * c + 257];
    for (uint32_t i = start[257 * c]; i < end; ++i) {
      if (i + kAhead < room && sa[i + kAhead] != kEmpty) __builtin_prefetch(text + sa[i + kAhead]);
      const uint32_t p = sa[i];
      if (p == kEmpty || p == 0) continue;
      if (text[p - 1] > text[p] || (text[p - 1] == text[p] && i < sFrom)) sa[front[text[p - 1]]++] = p - 1;
    }
  }
  if (room > count) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < room; ++i)
      if (sa[i] < count) sa[kept++] = sa[i];
  }
  // Induced suffixes follow the order of the next to a byte more than the
  // sort depth: those that agree to it go by position.
  OrderTiesByPosition(text, length, sa, count, threads);
  if (!buckets) return;
  // The buckets of [0, count): less the positions from count to room.
  std::vector<uint32_t> extra(kBuckets + 1, 0);
  for (uint32_t p = count; p < room; ++p) ++extra[BucketOf(text, length, p) + 1];
  buckets->resize(kBuckets + 1);
  for (uint32_t b = 0, less = 0; b <= kBuckets; ++b) {
    less += extra[b];
    (*buckets)[b] = start[b] - less;
  }
}
