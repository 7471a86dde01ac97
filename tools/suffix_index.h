// The index of an OLD file: the suffixes a seek can reach, sorted,
// answering "where in OLD does this block occur, best continuation first".
#pragma once

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/suffix_sort.h"

// One place where a block occurs: its OLD position and how many bytes, from
// the block's first byte on, agree with NEW there (at least the block).
struct MatchCandidate {
  uint32_t position;
  uint32_t agreement;
};

// Positions (of suffixes), three bytes each when all are below 2^24,
// otherwise four; in memory of their own, so that packing shrinks it.
class PositionArray {
 public:
  PositionArray() = default;
  PositionArray(const PositionArray&) = delete;
  PositionArray& operator=(const PositionArray&) = delete;
  ~PositionArray();
  // Returns room for `count` four-byte positions, to be filled before
  // Pack or any read. Throws std::bad_alloc when there is no memory.
  uint32_t* Start(size_t count);
  // Keeps the first `count` positions (at most size()), the rest dropped.
  void Keep(size_t count);
  // Stores the positions in three bytes each when they fit.
  void Pack();
  void Clear();
  // Reads and writes touch position i's own bytes alone, so that threads
  // may work on neighbouring stretches at once.
  uint32_t operator[](size_t i) const {
    const uint8_t* p = data_ + width_ * i;
    if (width_ == 3) {
      uint16_t low;
      memcpy(&low, p, 2);
      return low | uint32_t{p[2]} << 16;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  void Set(size_t i, uint32_t v) { memcpy(data_ + width_ * i, &v, width_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t width_ = 4;
};

class OldIndex {
 public:
  // Indexes the suffixes of `old` that start at or before `lastPosition`
  // (the farthest a seek reaches), sorted on up to `threads` threads;
  // comparisons may read the whole file. With `lazy` each bucket, or each
  // slice of a large one, is sorted when a lookup first needs it: for a
  // NEW mostly in step with OLD, whose few lookups need few. `old` must
  // outlive the index. Throws std::bad_alloc when there is no memory.
  OldIndex(const uint8_t* old, uint32_t size, uint32_t lastPosition,
           unsigned threads = 1, bool lazy = false);

  // Stores in `out` (cleared first) at most `limit` positions where the
  // first `need` bytes of `pattern` occur, those whose bytes agree longest
  // with `pattern` (of `length` bytes, length >= need; only the first
  // kSortDepth count) first. Returns the number stored; 0 when the block
  // occurs nowhere. May be called on several threads at once; throws
  // std::bad_alloc when a bucket it sorts finds no memory.
  int Find(const uint8_t* pattern, uint32_t length, uint32_t need, int limit,
           std::vector<MatchCandidate>* out) const;

  // One lookup of FindMany: Find's arguments, `out` its result.
  struct Query {
    const uint8_t* pattern;
    uint32_t length, need;
    int limit;
    std::vector<MatchCandidate>* out;
  };
  // Stores in each query's `out` what Find stores there for it; the
  // lookups' reads of memory overlap. At most kMaxQueries at once.
  static constexpr size_t kMaxQueries = 16;
  void FindMany(const Query* queries, size_t count) const;

  // Frees the index's memory; Find finds nothing afterwards.
  void Release() {
    suffixes_.Clear();
    std::vector<uint32_t>().swap(buckets_);
    std::vector<uint64_t>().swap(sampleKeys_);
    std::vector<LargeBucket>().swap(large_);
    sorted_.reset();
  }

 private:
  // Returns how many bytes OLD at `position` and `pattern` (of `length`)
  // agree on, knowing the first `from` do.
  uint32_t CommonPrefix(uint32_t position, const uint8_t* pattern, uint32_t length,
                        uint32_t from = 0) const;
  // The suffixes a lookup reads, all sorted: [low, high) holds every one
  // that agrees with the pattern on `need` bytes; those before lo are
  // smaller than the pattern, those from hi on larger.
  struct Reach {
    uint32_t low, high, lo, hi;
  };
  // A lookup under way: the suffixes [low, high) it may take, and [lo, hi)
  // those left to search, those at lo - 1 and hi agreeing on loAgree and
  // hiAgree bytes.
  struct Search {
    const uint8_t* pattern;
    uint32_t length, need, low, high;
    uint32_t lo, hi, loAgree, hiAgree;
  };
  // Returns false when the query can find nothing; otherwise sorts the
  // buckets it reads and narrows its search by the samples.
  bool StartSearch(const uint8_t* pattern, uint32_t length, uint32_t need, Search* s) const;
  // Halves the suffixes left to search (s->lo < s->hi).
  void Halve(Search* s) const;
  // Stores in `out` at most `limit` positions around the search's end.
  int Walk(const Search& s, int limit, std::vector<MatchCandidate>* out) const;
  // Returns the reach of `pattern` (of `length` >= need >= 1 bytes), its
  // suffixes sorted first where they are not yet; waits for those another
  // thread is sorting. Throws std::bad_alloc when a sort finds no memory.
  Reach Prepare(const uint8_t* pattern, uint32_t length, uint32_t need) const;

  // Part of a bucket too large to sort at once in a lazy index, split by
  // the suffixes' next bytes: suffixes_[begin, end) agree on their first
  // `depth` bytes, those of the suffix at `position`.
  struct Slice {
    uint32_t begin, end, depth, position;
  };
  // A bucket of a lazy index too large to sort at once: split into slices
  // when a lookup first enters it, before its flag says so.
  struct LargeBucket {
    uint32_t bucket;
    std::vector<Slice> slices;  // in order
    std::unique_ptr<std::atomic<uint8_t>[]> sorted;  // per slice, as sorted_
  };
  // Returns bucket b split into slices, or null when it is not large.
  // Waits while another thread splits it; throws std::bad_alloc when a
  // split finds no memory.
  const LargeBucket* SlicesOf(uint32_t b) const;
  // Sorts the buckets [first, last) (each slice of a large one), or the
  // slices [first, end) of `large`, that are not sorted yet; waits for
  // those another thread is sorting.
  void EnsureSorted(uint32_t first, uint32_t last) const;
  void SortSlices(const LargeBucket& large, size_t first, size_t end) const;
  // Runs `work` unless `state` says it has run, marked as under way
  // meanwhile; waits while another thread runs it. When `work` throws, the
  // state is as before.
  template <typename Work>
  void Once(std::atomic<uint8_t>* state, const Work& work) const;
  // Sorts suffixes_[begin, end), which agree on their first `depth` bytes,
  // then takes their samples.
  void SortRange(uint32_t begin, uint32_t end, uint32_t depth) const;
  void Split(LargeBucket* large) const;
  void TakeSamples(uint32_t begin, uint32_t end) const;

  const uint8_t* old_;
  uint32_t size_;
  // Written by EnsureSorted a bucket at a time, before its flag says so.
  mutable PositionArray suffixes_;
  std::vector<uint32_t> buckets_;  // where each bucket begins, kBuckets + 1
  // The first eight bytes (big-endian, zeros past OLD's end) of every
  // kSampleGap-th suffix, where its bucket or slice is sorted: a search of
  // this small array first narrows the search of the suffixes to a few.
  mutable std::vector<uint64_t> sampleKeys_;
  // Per bucket: 0 unsorted (a large one not split), 1 being sorted (or
  // split), 2 sorted (split).
  mutable std::unique_ptr<std::atomic<uint8_t>[]> sorted_;
  mutable std::vector<LargeBucket> large_;  // by bucket
  // Threads waiting for a bucket or slice sleep on `settled_` until its
  // flag changes under `waitLock_`.
  mutable std::mutex waitLock_;
  mutable std::condition_variable settled_;
};
