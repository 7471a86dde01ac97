// Suffix sorting into buckets by the first two bytes, then by comparison
// within them, large buckets split by their next bytes or sorted in pieces
// that are merged afterwards.
#include "tools/suffix_sort.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "tools/parallel.h"

namespace {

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

// How many suffixes ahead a pass over scattered suffixes asks for the
// text it will read.
const uint32_t kPrefetchAhead = 32;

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
    // The suffixes lie anywhere in the text: their words are asked for
    // well before they are read.
    const uint32_t ahead = std::min<uint32_t>(n, kPrefetchAhead);
    for (uint32_t i = 0; i < ahead; ++i) __builtin_prefetch(s + sa[i] + depth);
    for (uint32_t i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n) __builtin_prefetch(s + sa[i + kPrefetchAhead] + depth);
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

// Orders `group` by the byte after the bytes they agree on (a suffix that
// ends there first), in place. Returns in bound[c] where class c begins
// (class 0: the suffix that ends; 1 + byte otherwise), bound[257] the end.
void PartitionByByte(const uint8_t* s, uint32_t length, uint32_t* sa, const SuffixRun& group,
                     uint32_t bound[258]) {
  uint32_t* a = sa + group.begin;
  const uint32_t n = group.end - group.begin, ending = length - group.depth;
  // Each suffix's byte is read from the text once, the reads asked for
  // well ahead; the positions are then moved with their bytes.
  std::vector<uint8_t> next(n);
  uint32_t count[257] = {};
  for (uint32_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) __builtin_prefetch(s + a[i + kPrefetchAhead] + group.depth);
    const uint32_t p = a[i];
    next[i] = p == ending ? 0 : s[p + group.depth];
    ++count[p == ending ? 0 : next[i] + 1u];
  }
  auto classOf = [&](uint32_t i) { return a[i] == ending ? 0u : next[i] + 1u; };
  uint32_t fill[257];
  bound[0] = group.begin;
  for (uint32_t c = 0; c < 257; ++c) {
    fill[c] = bound[c] - group.begin;
    bound[c + 1] = bound[c] + count[c];
  }
  // Each misplaced position is swapped straight into its class's room.
  for (uint32_t c = 0; c < 257; ++c)
    while (fill[c] < bound[c + 1] - group.begin) {
      const uint32_t i = fill[c], k = classOf(i);
      if (k == c) {
        ++fill[c];
      } else {
        std::swap(a[i], a[fill[k]]);
        std::swap(next[i], next[fill[k]]);
        ++fill[k];
      }
    }
}

// Splits `group` (more than `chunk` suffixes) by its next bytes into
// pieces of at most `chunk` to sort; where a few bytes more do not get
// there (long repeats), cuts what is left into pieces and adds it to the
// groups whose pieces are merged once sorted.
void SplitLarge(const uint8_t* s, uint32_t length, uint32_t* sa, SuffixRun group, uint32_t chunk,
                std::vector<SuffixRun>* pieces, std::vector<SuffixRun>* merged) {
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

// Fills `out` (unless null) with the positions 0 to count - 1 by bucket,
// each bucket in position order; `start` gets the buckets' bounds
// (kBuckets + 1).
void DistributeInto(const uint8_t* s, uint32_t length, uint32_t count, unsigned threads,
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
  if (!out) return;
  ParallelFor(parts, threads, [&](size_t t) {
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{span} * (t + 1)));
    std::vector<uint32_t>& at = fill[t];
    for (uint32_t p = static_cast<uint32_t>(span * t); p < end; ++p)
      out[at[BucketOf(s, length, p)]++] = p;
  });
}

}  // namespace

void BucketStarts(const uint8_t* text, uint32_t length, uint32_t count, unsigned threads,
                  std::vector<uint32_t>* start) {
  DistributeInto(text, length, count, std::max(1u, threads), nullptr, start);
}

void DistributeSuffixes(const uint8_t* text, uint32_t length, uint32_t count,
                        unsigned threads, uint32_t* sa, std::vector<uint32_t>* start) {
  DistributeInto(text, length, count, std::max(1u, threads), sa, start);
}

void SplitRun(const uint8_t* text, uint32_t length, uint32_t* sa, SuffixRun group,
              uint32_t most, uint32_t deepest, std::vector<SuffixRun>* runs) {
  if (group.end == group.begin) return;
  if (group.end - group.begin <= most || group.depth >= deepest) {
    runs->push_back(group);
    return;
  }
  uint32_t bound[258];
  PartitionByByte(text, length, sa, group, bound);
  // The suffix that ends here has only the bytes the group agrees on.
  SplitRun(text, length, sa, {bound[0], bound[1], group.depth}, most, deepest, runs);
  for (uint32_t c = 1; c < 257; ++c)
    SplitRun(text, length, sa, {bound[c], bound[c + 1], group.depth + 1}, most, deepest, runs);
}

// Pieces of at most a chunk, so that no bucket holds up the rest; small
// pieces also bound the sorting arrays the threads hold at once (16 bytes
// a suffix, a chunk a thread: for small texts a quarter of a byte per
// suffix of the text). A larger bucket is split by its next bytes
// (SplitLarge).
uint32_t SortChunk(uint32_t count, unsigned threads) {
  return std::max<uint32_t>(1024, std::min<uint32_t>(count / (64 * std::max(1u, threads)), 1u << 13));
}

void SortRuns(const uint8_t* text, uint32_t length, uint32_t* sa,
              std::vector<SuffixRun> runs, uint32_t chunk, unsigned threads) {
  threads = std::max(1u, threads);
  // The runs become the pieces, less the large ones and those of one.
  std::vector<SuffixRun> large, pieces = std::move(runs), groups;
  size_t kept = 0;
  for (const SuffixRun& run : pieces) {
    if (run.end - run.begin > chunk)
      large.push_back(run);
    else if (run.end - run.begin >= 2)
      pieces[kept++] = run;
  }
  pieces.resize(kept);
  std::vector<std::vector<SuffixRun>> split(large.size()), merged(large.size());
  ParallelFor(large.size(), threads, [&](size_t i) {
    SplitLarge(text, length, sa, large[i], chunk, &split[i], &merged[i]);
  });
  for (size_t i = 0; i < large.size(); ++i) {
    pieces.insert(pieces.end(), split[i].begin(), split[i].end());
    groups.insert(groups.end(), merged[i].begin(), merged[i].end());
  }
  std::sort(pieces.begin(), pieces.end(), [](const SuffixRun& x, const SuffixRun& y) {
    return x.end - x.begin > y.end - y.begin;
  });
  // Each thread sorts with keys of its own, taken from one array of them
  // all so that they go back to the system with it.
  const unsigned sorters = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, pieces.size())));
  std::vector<KeyedSuffix> keyStore(uint64_t{sorters} * chunk);
  std::vector<KeyedSuffix*> freeKeys;
  for (unsigned t = 0; t < sorters; ++t) freeKeys.push_back(keyStore.data() + uint64_t{t} * chunk);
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
  ParallelFor(batch.size() - 1, sorters, [&](size_t t) {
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
    std::vector<SuffixRun> merges;  // the middle is begin + width
    for (const SuffixRun& g : groups)
      for (uint32_t at = g.begin; at + width < g.end; at += 2 * width)
        merges.push_back({at, static_cast<uint32_t>(std::min<uint64_t>(g.end, uint64_t{at} + 2 * width)),
                          g.depth});
    if (merges.empty()) break;
    ParallelFor(merges.size(), threads, [&](size_t i) {
      std::inplace_merge(sa + merges[i].begin, sa + merges[i].begin + width,
                         sa + merges[i].end, SuffixLess{text, length, merges[i].depth});
    });
  }
}

std::vector<uint32_t> SortSuffixes(const uint8_t* text, uint32_t length,
                                   uint32_t count, unsigned threads,
                                   std::vector<uint32_t>* buckets) {
  std::vector<uint32_t> sa(count), start;
  DistributeSuffixes(text, length, count, threads, sa.data(), &start);
  std::vector<SuffixRun> runs;
  for (uint32_t b = 0; b < kBuckets; ++b)
    if (start[b + 1] - start[b] >= 2) runs.push_back({start[b], start[b + 1], 2});
  SortRuns(text, length, sa.data(), std::move(runs), SortChunk(count, threads), threads);
  if (buckets) buckets->swap(start);
  return sa;
}
