// The OLD index: suffix positions by bucket, each bucket sorted at once or
// when first looked up, and the lookup of blocks.
#include "tools/suffix_index.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "tools/parallel.h"

namespace {

// Suffixes between two of the sampled ones.
const uint32_t kSampleGap = 16;

// Returns the eight bytes of s from p, big-endian, zeros past its end.
uint64_t KeyAt(const uint8_t* s, uint32_t length, uint32_t p) {
  if (length - p >= 8) return LoadBigEndian(s + p);
  uint8_t word[8] = {};
  memcpy(word, s + p, length - p);
  return LoadBigEndian(word);
}

// A lazy index splits buckets larger than this by their next bytes into
// slices of at most this many, sorted when a lookup first needs them: a
// large one would hold up every thread that needs it.
const uint32_t kLazyBucketLimit = 16384;

// The most bytes a slice's suffixes agree on: past them splitting takes a
// pass per byte, and a slice larger than kLazyBucketLimit is left whole.
const uint32_t kSliceDepth = 8;

}  // namespace

PositionArray::~PositionArray() { free(data_); }

void PositionArray::Clear() {
  free(data_);
  data_ = nullptr;
  size_ = 0;
}

uint32_t* PositionArray::Start(size_t count) {
  Clear();
  data_ = static_cast<uint8_t*>(malloc(count ? count * 4 : 1));
  if (!data_) throw std::bad_alloc();
  size_ = count;
  width_ = 4;
  return reinterpret_cast<uint32_t*>(data_);
}

void PositionArray::Keep(size_t count) {
  if (count < size_) size_ = count;
}

void PositionArray::Pack() {
  if (size_ == 0) return;  // realloc to nothing would free the block
  const uint32_t* values = reinterpret_cast<const uint32_t*>(data_);
  uint32_t most = 0;  // all the values or'd, a loop the compiler widens
  for (size_t i = 0; i < size_; ++i) most |= values[i];
  if (most >= (1u << 24)) return;
  // Each value is read before its three bytes go where it and the one
  // before it stood; realloc then returns the quarter freed.
  for (size_t i = 0; i < size_; ++i) {
    uint32_t v = values[i];
    memcpy(data_ + 3 * i, &v, 3);
  }
  width_ = 3;
  if (void* smaller = realloc(data_, size_ * 3)) data_ = static_cast<uint8_t*>(smaller);
}

OldIndex::OldIndex(const uint8_t* old, uint32_t size, uint32_t lastPosition,
                   unsigned threads, bool lazy)
    : old_(old), size_(size) {
  const uint32_t count = size == 0 ? 0 : std::min(size - 1, lastPosition) + 1;
  // Most suffixes follow from the order of a few; a lazy index sorts
  // buckets by comparison as it needs them.
  if (!lazy && InducedRoom(old, size, count) > 0) {
    InducedOrder(old, size, count, threads, suffixes_.Start(InducedRoom(old, size, count)),
                 &buckets_);
    suffixes_.Keep(count);
  } else {
    uint32_t* sa = suffixes_.Start(count);
    DistributeSuffixes(old, size, count, threads, sa, &buckets_);
    if (!lazy) {
      std::vector<SuffixRun> runs;
      for (uint32_t b = 0; b < kBuckets; ++b)
        if (buckets_[b + 1] - buckets_[b] >= 2) runs.push_back({buckets_[b], buckets_[b + 1], 2});
      SortRuns(old, size, sa, std::move(runs), SortChunk(count, threads), threads);
    }
  }
  // What a lazy index has not sorted: its buckets of two or more, the
  // large ones not even split.
  sorted_.reset(new std::atomic<uint8_t>[kBuckets]);
  for (uint32_t b = 0; b < kBuckets; ++b) {
    const uint32_t n = buckets_[b + 1] - buckets_[b];
    sorted_[b].store(lazy && n >= 2 ? 0 : 2, std::memory_order_relaxed);
    if (lazy && n > kLazyBucketLimit) large_.push_back({b, {}, nullptr});
  }
  suffixes_.Pack();
  // Samples are read only where the suffixes are sorted: a lazy index
  // takes them as it sorts.
  sampleKeys_.resize((suffixes_.size() + kSampleGap - 1) / kSampleGap);
  const size_t samples = lazy ? 0 : sampleKeys_.size(), part = 1u << 16;
  ParallelFor((samples + part - 1) / part, threads, [&](size_t t) {
    for (size_t j = t * part; j < samples && j < (t + 1) * part; ++j)
      sampleKeys_[j] = KeyAt(old, size, suffixes_[j * kSampleGap]);
  });
}

void OldIndex::TakeSamples(uint32_t begin, uint32_t end) const {
  for (uint32_t j = (begin + kSampleGap - 1) / kSampleGap; j * kSampleGap < end; ++j)
    sampleKeys_[j] = KeyAt(old_, size_, suffixes_[j * kSampleGap]);
}

void OldIndex::SortRange(uint32_t begin, uint32_t end, uint32_t depth) const {
  const uint32_t n = end - begin;
  if (n >= 2) {
    std::vector<uint32_t> part(n);
    for (uint32_t i = 0; i < n; ++i) part[i] = suffixes_[begin + i];
    // One task; a slice left whole past the limit goes in pieces, merged.
    SortRuns(old_, size_, part.data(), {{0, n, depth}}, std::min(n, kLazyBucketLimit), 1);
    for (uint32_t i = 0; i < n; ++i) suffixes_.Set(begin + i, part[i]);
  }
  TakeSamples(begin, end);
}

void OldIndex::Split(LargeBucket* large) const {
  const uint32_t begin = buckets_[large->bucket], n = buckets_[large->bucket + 1] - begin;
  std::vector<uint32_t> part(n);
  for (uint32_t i = 0; i < n; ++i) part[i] = suffixes_[begin + i];
  std::vector<SuffixRun> runs;
  SplitRun(old_, size_, part.data(), {0, n, 2}, kLazyBucketLimit, kSliceDepth, &runs);
  for (uint32_t i = 0; i < n; ++i) suffixes_.Set(begin + i, part[i]);
  large->slices.clear();
  for (const SuffixRun& r : runs)
    large->slices.push_back({begin + r.begin, begin + r.end, r.depth, part[r.begin]});
  large->sorted.reset(new std::atomic<uint8_t>[runs.size()]);
  for (size_t i = 0; i < runs.size(); ++i)
    large->sorted[i].store(runs[i].end - runs[i].begin >= 2 ? 0 : 2, std::memory_order_relaxed);
  TakeSamples(begin, begin + n);  // for the slices of one
}

template <typename Work>
void OldIndex::Once(std::atomic<uint8_t>* state, const Work& work) const {
  while (state->load(std::memory_order_acquire) != 2) {
    uint8_t unsorted = 0;
    if (!state->compare_exchange_strong(unsorted, 1, std::memory_order_acquire)) {
      // A split or sort takes a while: the waiting threads sleep.
      std::unique_lock<std::mutex> lock(waitLock_);
      settled_.wait(lock, [&] { return state->load(std::memory_order_acquire) != 1; });
      continue;
    }
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(waitLock_);
      state->store(failure ? 0 : 2, std::memory_order_release);
    }
    settled_.notify_all();
    if (failure) std::rethrow_exception(failure);
  }
}

const OldIndex::LargeBucket* OldIndex::SlicesOf(uint32_t b) const {
  if (large_.empty()) return nullptr;  // an index sorted whole
  auto at = std::lower_bound(large_.begin(), large_.end(), b,
                             [](const LargeBucket& x, uint32_t y) { return x.bucket < y; });
  if (at == large_.end() || at->bucket != b) return nullptr;
  LargeBucket* large = &*at;
  Once(&sorted_[b], [&] { Split(large); });
  return large;
}

void OldIndex::SortSlices(const LargeBucket& large, size_t first, size_t end) const {
  for (size_t i = first; i < end; ++i) {
    const Slice& x = large.slices[i];
    Once(&large.sorted[i], [&] { SortRange(x.begin, x.end, x.depth); });
  }
}

void OldIndex::EnsureSorted(uint32_t first, uint32_t last) const {
  for (uint32_t b = first; b < last; ++b) {
    if (const LargeBucket* large = SlicesOf(b))
      SortSlices(*large, 0, large->slices.size());
    else
      Once(&sorted_[b], [&] { SortRange(buckets_[b], buckets_[b + 1], 2); });
  }
}

OldIndex::Reach OldIndex::Prepare(const uint8_t* pattern, uint32_t length,
                                  uint32_t need) const {
  // The suffixes that can agree on `need` bytes: those of the pattern's
  // bucket, or of every bucket of its first byte. Suffixes of smaller
  // buckets are smaller, those of larger ones larger.
  const uint32_t b = length >= 2 ? BucketOf(pattern, length, 0) : 257u * pattern[0];
  const LargeBucket* large = need >= 2 ? SlicesOf(b) : nullptr;
  if (large) {
    // Of a split bucket, the slices around those whose bytes agree with
    // the pattern's (as far as both go) are all smaller or all larger.
    auto order = [&](const Slice& x) {
      return memcmp(old_ + x.position, pattern, std::min(need, x.depth));
    };
    const Slice* first = large->slices.data();
    const Slice* end = first + large->slices.size();
    const Slice* lower =
        std::partition_point(first, end, [&](const Slice& x) { return order(x) < 0; });
    const Slice* upper =
        std::partition_point(lower, end, [&](const Slice& x) { return order(x) == 0; });
    SortSlices(*large, lower - first, upper - first);
    const uint32_t at = lower < end ? lower->begin : buckets_[b + 1];
    const uint32_t stop = upper > lower ? upper[-1].end : at;
    return {at, stop, at, stop};
  }
  const uint32_t firstBucket = need >= 2 ? b : 257u * pattern[0];
  const uint32_t lastBucket = need >= 2 ? b + 1 : 257u * pattern[0] + 257;
  EnsureSorted(firstBucket, lastBucket);
  return {buckets_[firstBucket], buckets_[lastBucket], buckets_[b],
          length >= 2 ? buckets_[b + 1] : buckets_[b]};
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

bool OldIndex::StartSearch(const uint8_t* pattern, uint32_t length, uint32_t need,
                           Search* s) const {
  if (suffixes_.empty() || need == 0) return false;
  length = std::min(length, std::max(need, kSortDepth));
  // Only the suffixes of the reach are read. Every suffix between two that
  // agree with the pattern on m bytes agrees on them too: comparisons
  // start past the lesser agreement of the bounds.
  const Reach reach = Prepare(pattern, length, need);
  s->pattern = pattern;
  s->length = length;
  s->need = need;
  s->low = reach.low;
  s->high = reach.high;
  uint32_t lo = reach.lo, hi = reach.hi;
  if (length >= 8 && hi - lo > 2 * kSampleGap) {
    // A sample whose key is less than the pattern's first eight bytes is a
    // smaller suffix, one whose key is greater a larger one (a suffix that
    // ends within its key is smaller where the zeros differ).
    // Only the samples within the reach are read: others may be being
    // sorted.
    uint64_t key = LoadBigEndian(pattern);
    uint32_t first = (lo + kSampleGap - 1) / kSampleGap, end = (hi + kSampleGap - 1) / kSampleGap;
    const uint64_t* keys = sampleKeys_.data();
    uint32_t less = static_cast<uint32_t>(std::lower_bound(keys + first, keys + end, key) - keys);
    uint32_t notGreater =
        static_cast<uint32_t>(std::upper_bound(keys + less, keys + end, key) - keys);
    if (less > first) lo = std::max(lo, (less - 1) * kSampleGap + 1);
    if (notGreater < end) hi = std::min(hi, notGreater * kSampleGap);
  }
  s->lo = lo;
  s->hi = hi;
  s->loAgree = s->hiAgree = 2;
  return true;
}

void OldIndex::Halve(Search* s) const {
  uint32_t mid = s->lo + (s->hi - s->lo) / 2;
  uint32_t p = suffixes_[mid];
  uint32_t k = CommonPrefix(p, s->pattern, s->length, std::min(s->loAgree, s->hiAgree));
  bool less = k < s->length && (p + k == size_ || old_[p + k] < s->pattern[k]);
  if (less) {
    s->lo = mid + 1;
    s->loAgree = k;
  } else {
    s->hi = mid;
    s->hiAgree = k;
  }
}

int OldIndex::Walk(const Search& s, int limit, std::vector<MatchCandidate>* out) const {
  const int64_t low = s.low, high = s.high;
  // Agreement falls off monotonically on both sides of the insertion point:
  // walk outwards, always taking the side that agrees longer.
  int64_t down = static_cast<int64_t>(s.lo) - 1;
  uint32_t up = s.lo;
  auto agreeAt = [&](int64_t i) {
    if (i < low || i >= high) return 0u;
    return CommonPrefix(suffixes_[i], s.pattern, s.length);
  };
  uint32_t downAgree = agreeAt(down), upAgree = agreeAt(up);
  while (static_cast<int>(out->size()) < limit) {
    bool takeUp = upAgree >= downAgree;
    uint32_t agree = takeUp ? upAgree : downAgree;
    if (agree < s.need) break;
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

int OldIndex::Find(const uint8_t* pattern, uint32_t length, uint32_t need,
                   int limit, std::vector<MatchCandidate>* out) const {
  out->clear();
  Search s;
  if (!StartSearch(pattern, length, need, &s)) return 0;
  while (s.lo < s.hi) Halve(&s);
  return Walk(s, limit, out);
}

void OldIndex::FindMany(const Query* queries, size_t count) const {
  Search search[kMaxQueries];
  bool live[kMaxQueries];
  count = std::min(count, kMaxQueries);
  for (size_t i = 0; i < count; ++i) {
    const Query& q = queries[i];
    q.out->clear();
    live[i] = StartSearch(q.pattern, q.length, q.need, &search[i]);
  }
  // The searches halve in step: each round first asks for the OLD bytes
  // every one of them compares next, so that their cache misses overlap.
  for (bool searching = true; searching;) {
    searching = false;
    for (size_t i = 0; i < count; ++i) {
      const Search& s = search[i];
      if (!live[i] || s.lo >= s.hi) continue;
      searching = true;
      __builtin_prefetch(old_ + suffixes_[s.lo + (s.hi - s.lo) / 2] +
                         std::min(s.loAgree, s.hiAgree));
    }
    for (size_t i = 0; i < count; ++i)
      if (live[i] && search[i].lo < search[i].hi) Halve(&search[i]);
  }
  for (size_t i = 0; i < count; ++i)
    if (live[i]) Walk(search[i], queries[i].limit, queries[i].out);
}
