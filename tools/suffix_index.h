// The index of an OLD file: the suffixes a seek can reach, sorted,
// answering "where in OLD does this block occur, best continuation first".
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

// Suffixes are ordered by this many first bytes, ties by position: the
// longest comparison Find makes (the widest lookahead, the largest block).
const uint32_t kSortDepth = 1024;

// Returns the positions 0 to count - 1 of `text` (count <= length) ordered
// by the first kSortDepth bytes of their suffixes (a suffix that ends first
// is the smaller), equal ones by position, sorted on up to `threads` threads.
// With `buckets` non-null also stores there, for every two-byte start,
// where its suffixes begin (BucketOf order, one more for the end).
std::vector<uint32_t> SortSuffixes(const uint8_t* text, uint32_t length,
                                   uint32_t count, unsigned threads,
                                   std::vector<uint32_t>* buckets = nullptr);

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
  // Stores the positions in three bytes each when they fit.
  void Pack();
  void Clear();
  uint32_t operator[](size_t i) const {
    uint32_t v;
    memcpy(&v, data_ + width_ * i, 4);
    return width_ == 4 ? v : v & 0xFFFFFF;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;  // one byte more than the positions take
  size_t size_ = 0;
  size_t width_ = 4;
};

class OldIndex {
 public:
  // Indexes the suffixes of `old` that start at or before `lastPosition`,
  // sorted on up to `threads` threads; comparisons may read the whole file.
  // `old` must outlive the index.
  OldIndex(const uint8_t* old, uint32_t size, uint32_t lastPosition,
           unsigned threads = 1);

  // Stores in `out` (cleared first) at most `limit` positions where the
  // first `need` bytes of `pattern` occur, those whose bytes agree longest
  // with `pattern` (of `length` bytes, length >= need; only the first
  // kSortDepth count) first. Returns the
  // number stored; 0 when the block occurs nowhere.
  int Find(const uint8_t* pattern, uint32_t length, uint32_t need, int limit,
           std::vector<MatchCandidate>* out) const;

  // Frees the index's memory; Find finds nothing afterwards.
  void Release() {
    suffixes_.Clear();
    std::vector<uint32_t>().swap(buckets_);
    std::vector<uint64_t>().swap(sampleKeys_);
  }

 private:
  // Returns how many bytes OLD at `position` and `pattern` (of `length`)
  // agree on, knowing the first `from` do.
  uint32_t CommonPrefix(uint32_t position, const uint8_t* pattern, uint32_t length,
                        uint32_t from = 0) const;
  // Returns the first index of `suffixes_` whose suffix is not less than
  // `pattern`.
  uint32_t LowerBound(const uint8_t* pattern, uint32_t length) const;

  const uint8_t* old_;
  uint32_t size_;
  PositionArray suffixes_;
  std::vector<uint32_t> buckets_;  // bounds by the first two bytes
  // The first eight bytes (big-endian, zeros past OLD's end) of every
  // kSampleGap-th suffix: a search of this small array first narrows the
  // search of the suffixes to a few.
  std::vector<uint64_t> sampleKeys_;
};
