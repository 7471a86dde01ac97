// Suffix sorting (buckets by the first two bytes, then comparison sorts,
// large buckets in chunks merged afterwards) and the lookup of blocks.
#include "tools/suffix_index.h"

#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "tools/parallel.h"

namespace {

// The buckets: 257 per first byte, the first for the one-byte suffix.
const uint32_t kBuckets = 257 * 256;

inline uint32_t BucketOf(const uint8_t* s, uint32_t length, uint32_t p) {
  return p + 1 < length ? 257u * s[p] + s[p + 1] + 1 : 257u * s[p];
}

inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Suffixes between two of the sampled ones.
const uint32_t kSampleGap = 16;

// Returns the eight bytes of s from p, big-endian, zeros past its end.
uint64_t KeyAt(const uint8_t* s, uint32_t length, uint32_t p) {
  if (length - p >= 8) return LoadBigEndian(s + p);
  uint8_t word[8] = {};
  memcpy(word, s + p, length - p);
  return LoadBigEndian(word);
}

// Orders suffixes known to agree on their first `depth` bytes.
struct SuffixLess {
  const uint8_t* s;
  uint32_t length;
  uint32_t depth;
  bool operator()(uint32_t a, uint32_t b) const {
    uint32_t la = std::min(kSortDepth, length - a), lb = std::min(kSortDepth, length - b);
    uint32_t common = std::min(la, lb), k = depth;
    // Most suffixes differ early: one word, then memcmp for long repeats.
    if (k + 8 <= common) {
      uint64_t x = LoadBigEndian(s + a + k), y = LoadBigEndian(s + b + k);
      if (x != y) return x < y;
      k += 8;
    }
    if (k < common) {
      int order = memcmp(s + a + k, s + b + k, common - k);
      if (order != 0) return order < 0;
    }
    return la != lb ? la < lb : a < b;
  }
};

struct KeyedSuffix {
  uint64_t key;  // the eight bytes from the depth sorted at, big-endian
  uint32_t position;
};

// Sorts the `n` suffixes at `sa`, which agree on their first `depth`
// bytes, by SuffixLess: eight bytes at a time, each word taken once into an
// array sorted without touching the text, the suffixes that tie on it in
// turn. `keys` holds n. A group in which a suffix ends within the next word, or that
// reaches the sort depth, is left to SuffixLess.
void SortAgreeing(const uint8_t* s, uint32_t length, uint32_t* sa, uint32_t n,
                  uint32_t depth, KeyedSuffix* keys) {
  for (;;) {
    if (n < 2) return;
    bool whole = depth + 8 <= kSortDepth;
    for (uint32_t i = 0; i < n && whole; ++i) whole = length - sa[i] >= depth + 8;
    if (n <= 16 || !whole) {
      std::sort(sa, sa + n, SuffixLess{s, length, depth});
      return;
    }
    KeyedSuffix* k = keys;
    bool same = true;
    for (uint32_t i = 0; i < n; ++i) {
      k[i] = {LoadBigEndian(s + sa[i] + depth), sa[i]};
      same = same && k[i].key == k[0].key;
    }
    depth += 8;
    if (same) continue;  // long repeats: straight on to the next word
    std::sort(k, k + n, [](const KeyedSuffix& x, const KeyedSuffix& y) { return x.key < y.key; });
    for (uint32_t i = 0; i < n; ++i) sa[i] = k[i].position;
    // The ties, each sorted on from the next word; the keys are spent.
    std::vector<std::pair<uint32_t, uint32_t>> ties;
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && k[j].key == k[i].key) ++j;
      if (j - i > 1) ties.push_back({i, j - i});
      i = j;
    }
    for (const auto& t : ties) SortAgreeing(s, length, sa + t.first, t.second, depth, keys);
    return;
  }
}

// Suffixes sa[begin, end) that agree on their first `depth` bytes.
struct Piece {
  uint32_t begin, end, depth;
};

// Orders `group` by the byte after the bytes they agree on (a suffix that
// ends there first), in place. Returns in bound[c] where class c begins
// (class 0: the suffix that ends; 1 + byte otherwise), bound[257] the end.
void PartitionByByte(const uint8_t* s, uint32_t length, uint32_t* sa, const Piece& group,
                     uint32_t bound[258]) {
  auto classOf = [&](uint32_t p) { return p + group.depth < length ? s[p + group.depth] + 1u : 0u; };
  uint32_t count[257] = {};
  for (uint32_t i = group.begin; i < group.end; ++i) ++count[classOf(sa[i])];
  uint32_t next[257];
  bound[0] = group.begin;
  for (uint32_t c = 0; c < 257; ++c) next[c] = bound[c], bound[c + 1] = bound[c] + count[c];
  // Each misplaced position is swapped straight into its class's room.
  for (uint32_t c = 0; c < 257; ++c)
    while (next[c] < bound[c + 1]) {
      uint32_t p = sa[next[c]], k = classOf(p);
      if (k == c) {
        ++next[c];
      } else {
        sa[next[c]] = sa[next[k]];
        sa[next[k]++] = p;
      }
    }
}

// Splits `group` (more than `chunk` suffixes) by its next bytes into
// pieces of at most `chunk` to sort; where a few bytes more do not get
// there (long repeats), cuts what is left into pieces and adds it to the
// groups whose pieces are merged once sorted.
void SplitLarge(const uint8_t* s, uint32_t length, uint32_t* sa, Piece group, uint32_t chunk,
                std::vector<Piece>* pieces, std::vector<Piece>* merged) {
  if (group.end - group.begin <= chunk) {
    if (group.end - group.begin >= 2) pieces->push_back(group);
    return;
  }
  if (group.depth >= 8) {
    for (uint32_t at = group.begin; at < group.end; at += chunk)
      pieces->push_back({at, std::min(group.end, at + chunk), group.depth});
    merged->push_back(group);
    return;
  }
  uint32_t bound[258];
  PartitionByByte(s, length, sa, group, bound);
  for (uint32_t c = 0; c < 257; ++c)
    SplitLarge(s, length, sa, {bound[c], bound[c + 1], group.depth + 1}, chunk, pieces, merged);
}

// Fills `sa` with the positions 0 to count - 1 by bucket, each bucket in
// position order; `start` gets the buckets' bounds (kBuckets + 1).
void Distribute(const uint8_t* s, uint32_t length, uint32_t count, unsigned threads,
                uint32_t* out, std::vector<uint32_t>* start) {
  // A part per MiB of positions at most: each holds a count per bucket
  // (257 KiB) beside the whole array of positions.
  unsigned parts = std::max(1u, std::min<unsigned>(threads, count / (1u << 20) + 1));
  uint32_t span = (count + parts - 1) / parts;
  std::vector<std::vector<uint32_t>> fill(parts, std::vector<uint32_t>(kBuckets, 0));
  ParallelFor(parts, threads, [&](size_t t) {
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{span} * (t + 1)));
    for (uint32_t p = static_cast<uint32_t>(span * t); p < end; ++p)
      ++fill[t][BucketOf(s, length, p)];
  });
  start->assign(kBuckets + 1, 0);
  uint32_t sum = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    (*start)[b] = sum;
    for (unsigned t = 0; t < parts; ++t) {
      uint32_t n = fill[t][b];
      fill[t][b] = sum;
      sum += n;
    }
  }
  (*start)[kBuckets] = sum;
  ParallelFor(parts, threads, [&](size_t t) {
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{span} * (t + 1)));
    std::vector<uint32_t>& at = fill[t];
    for (uint32_t p = static_cast<uint32_t>(span * t); p < end; ++p)
      out[at[BucketOf(s, length, p)]++] = p;
  });
}

// SortSuffixes into `sa` (count entries).
void SortSuffixesInto(const uint8_t* text, uint32_t length, uint32_t count, unsigned threads,
                      uint32_t* sa, std::vector<uint32_t>* buckets) {
  threads = std::max(1u, threads);
  std::vector<uint32_t> start;
  Distribute(text, length, count, threads, sa, &start);
  // Sort pieces of at most `chunk` suffixes, so that no bucket holds up
  // the rest; small pieces also bound the sorting arrays the threads hold
  // at once. A larger bucket is split by its next bytes (SplitLarge).
  uint32_t chunk = std::max<uint32_t>(4096, std::min<uint32_t>(count / (4 * threads), 1u << 13));
  std::vector<uint32_t> large;
  std::vector<Piece> pieces, groups;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    uint32_t begin = start[b], end = start[b + 1];
    if (end - begin > chunk)
      large.push_back(b);
    else if (end - begin >= 2)
      pieces.push_back({begin, end, 2});
  }
  std::vector<std::vector<Piece>> split(large.size()), merged(large.size());
  ParallelFor(large.size(), threads, [&](size_t i) {
    SplitLarge(text, length, sa, {start[large[i]], start[large[i] + 1], 2}, chunk, &split[i],
               &merged[i]);
  });
  for (size_t i = 0; i < large.size(); ++i) {
    pieces.insert(pieces.end(), split[i].begin(), split[i].end());
    groups.insert(groups.end(), merged[i].begin(), merged[i].end());
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) {
    return x.end - x.begin > y.end - y.begin;
  });
  // Each thread sorts with keys of its own, taken from one array of them
  // all so that they go back to the system with it.
  std::vector<KeyedSuffix> keyStore(uint64_t{threads} * chunk);
  std::vector<KeyedSuffix*> freeKeys;
  for (unsigned t = 0; t < threads; ++t) freeKeys.push_back(keyStore.data() + uint64_t{t} * chunk);
  std::mutex keysLock;
  // Small pieces go in batches of up to a chunk of suffixes: one task,
  // and one taking of keys, for each.
  std::vector<size_t> batch = {0};
  for (size_t i = 0, held = 0; i < pieces.size(); ++i) {
    const uint32_t n = pieces[i].end - pieces[i].begin;
    if (held + n > chunk && i > batch.back()) {
      batch.push_back(i);
      held = 0;
    }
    held += n;
  }
  batch.push_back(pieces.size());
  ParallelFor(batch.size() - 1, threads, [&](size_t t) {
    KeyedSuffix* keys;
    {
      std::lock_guard<std::mutex> lock(keysLock);
      keys = freeKeys.back();
      freeKeys.pop_back();
    }
    for (size_t i = batch[t]; i < batch[t + 1]; ++i)
      SortAgreeing(text, length, sa + pieces[i].begin, pieces[i].end - pieces[i].begin,
                   pieces[i].depth, keys);
    std::lock_guard<std::mutex> lock(keysLock);
    freeKeys.push_back(keys);
  });
  // Merge neighbouring sorted runs of the groups cut in pieces, doubling
  // the run width each round; the merges of one round run side by side.
  for (uint32_t width = chunk;; width *= 2) {
    std::vector<Piece> merges;  // the middle is begin + width
    for (const Piece& g : groups)
      for (uint32_t at = g.begin; at + width < g.end; at += 2 * width)
        merges.push_back({at, static_cast<uint32_t>(std::min<uint64_t>(g.end, uint64_t{at} + 2 * width)),
                          g.depth});
    if (merges.empty()) break;
    ParallelFor(merges.size(), threads, [&](size_t i) {
      std::inplace_merge(sa + merges[i].begin, sa + merges[i].begin + width,
                         sa + merges[i].end, SuffixLess{text, length, merges[i].depth});
    });
  }
  if (buckets) buckets->swap(start);
}

}  // namespace

std::vector<uint32_t> SortSuffixes(const uint8_t* text, uint32_t length,
                                   uint32_t count, unsigned threads,
                                   std::vector<uint32_t>* buckets) {
  std::vector<uint32_t> sa(count);
  SortSuffixesInto(text, length, count, threads, sa.data(), buckets);
  return sa;
}

PositionArray::~PositionArray() { free(data_); }

void PositionArray::Clear() {
  free(data_);
  data_ = nullptr;
  size_ = 0;
}

uint32_t* PositionArray::Start(size_t count) {
  Clear();
  data_ = static_cast<uint8_t*>(malloc(count * 4 + 1));
  if (!data_) throw std::bad_alloc();
  size_ = count;
  width_ = 4;
  return reinterpret_cast<uint32_t*>(data_);
}

void PositionArray::Pack() {
  const uint32_t* values = reinterpret_cast<const uint32_t*>(data_);
  for (size_t i = 0; i < size_; ++i)
    if (values[i] >= (1u << 24)) return;
  // Each value is read before its three bytes go where it and the one
  // before it stood; realloc then returns the quarter freed.
  for (size_t i = 0; i < size_; ++i) {
    uint32_t v = values[i];
    memcpy(data_ + 3 * i, &v, 3);
  }
  width_ = 3;
  if (void* smaller = realloc(data_, size_ * 3 + 1)) data_ = static_cast<uint8_t*>(smaller);
}

OldIndex::OldIndex(const uint8_t* old, uint32_t size, uint32_t lastPosition,
                   unsigned threads)
    : old_(old), size_(size) {
  if (size > 0) {
    uint32_t count = std::min(size - 1, lastPosition) + 1;
    SortSuffixesInto(old, size, count, threads, suffixes_.Start(count), &buckets_);
    suffixes_.Pack();
  }
  sampleKeys_.resize((suffixes_.size() + kSampleGap - 1) / kSampleGap);
  const size_t samples = sampleKeys_.size(), part = 1u << 16;
  ParallelFor((samples + part - 1) / part, threads, [&](size_t t) {
    for (size_t j = t * part; j < samples && j < (t + 1) * part; ++j)
      sampleKeys_[j] = KeyAt(old, size, suffixes_[j * kSampleGap]);
  });
}

uint32_t OldIndex::CommonPrefix(uint32_t position, const uint8_t* pattern,
                                uint32_t length, uint32_t from) const {
  uint32_t limit = std::min(length, size_ - position);
  const uint8_t* a = old_ + position;
  uint32_t k = from;
  for (; k + 8 <= limit; k += 8) {
    uint64_t x, y;
    memcpy(&x, a + k, 8);
    memcpy(&y, pattern + k, 8);
    if (x != y) return k + static_cast<uint32_t>(__builtin_ctzll(x ^ y) / 8);
  }
  while (k < limit && a[k] == pattern[k]) ++k;
  return k;
}

uint32_t OldIndex::LowerBound(const uint8_t* pattern, uint32_t length) const {
  uint32_t lo = 0, hi = static_cast<uint32_t>(suffixes_.size());
  // Every suffix between two that agree with the pattern on m bytes agrees
  // on them too: comparisons start past the lesser agreement of the bounds.
  uint32_t loAgree = 0, hiAgree = 0;
  if (length >= 2) {
    // The pattern's bucket, when it has one, bounds the search: suffixes
    // of smaller buckets are smaller, those of larger ones larger.
    uint32_t b = BucketOf(pattern, length, 0);
    lo = buckets_[b];
    hi = buckets_[b + 1];
    loAgree = hiAgree = 2;
  }
  if (length >= 8 && hi - lo > 2 * kSampleGap) {
    // A sample whose key is less than the pattern's first eight bytes is a
    // smaller suffix, one whose key is greater a larger one (a suffix that
    // ends within its key is smaller where the zeros differ).
    uint64_t key = LoadBigEndian(pattern);
    uint32_t first = lo / kSampleGap, end = (hi + kSampleGap - 1) / kSampleGap;
    const uint64_t* keys = sampleKeys_.data();
    uint32_t less = static_cast<uint32_t>(std::lower_bound(keys + first, keys + end, key) - keys);
    uint32_t notGreater =
        static_cast<uint32_t>(std::upper_bound(keys + less, keys + end, key) - keys);
    if (less > first) lo = std::max(lo, (less - 1) * kSampleGap + 1);
    if (notGreater < end) hi = std::min(hi, notGreater * kSampleGap);
  }
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t p = suffixes_[mid];
    uint32_t k = CommonPrefix(p, pattern, length, std::min(loAgree, hiAgree));
    bool less = k < length && (p + k == size_ || old_[p + k] < pattern[k]);
    if (less) {
      lo = mid + 1;
      loAgree = k;
    } else {
      hi = mid;
      hiAgree = k;
    }
  }
  return lo;
}

int OldIndex::Find(const uint8_t* pattern, uint32_t length, uint32_t need,
                   int limit, std::vector<MatchCandidate>* out) const {
  out->clear();
  if (suffixes_.empty() || need == 0) return 0;
  length = std::min(length, std::max(need, kSortDepth));
  uint32_t at = LowerBound(pattern, length);
  // Agreement falls off monotonically on both sides of the insertion point:
  // walk outwards, always taking the side that agrees longer.
  int64_t down = static_cast<int64_t>(at) - 1;
  uint32_t up = at;
  auto agreeAt = [&](int64_t i) {
    if (i < 0 || i >= static_cast<int64_t>(suffixes_.size())) return 0u;
    return CommonPrefix(suffixes_[i], pattern, length);
  };
  uint32_t downAgree = agreeAt(down), upAgree = agreeAt(up);
  while (static_cast<int>(out->size()) < limit) {
    bool takeUp = upAgree >= downAgree;
    uint32_t agree = takeUp ? upAgree : downAgree;
    if (agree < need) break;
    if (takeUp) {
      out->push_back({suffixes_[up], agree});
      upAgree = agreeAt(++up);
    } else {
      out->push_back({suffixes_[down], agree});
      downAgree = agreeAt(--down);
    }
  }
  return static_cast<int>(out->size());
}
