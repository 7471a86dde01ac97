// The index of an OLD file: a suffix array of the part a seek can reach,
// answering "where in OLD does this block occur, best continuation first".
#pragma once

#include <stdint.h>

#include <vector>

// Returns the suffix array of `text` (positions ordered by their suffixes),
// built by induced sorting in linear time. Empty for an empty text.
std::vector<uint32_t> BuildSuffixArray(const uint8_t* text, uint32_t length);

// One place where a block occurs: its OLD position and how many bytes, from
// the block's first byte on, agree with NEW there (at least the block).
struct MatchCandidate {
  uint32_t position;
  uint32_t agreement;
};

class OldIndex {
 public:
  // Indexes the suffixes of `old` that start at or before `lastPosition`;
  // comparisons may read the whole file. `old` must outlive the index.
  OldIndex(const uint8_t* old, uint32_t size, uint32_t lastPosition);

  // Stores in `out` (cleared first) at most `limit` positions where the
  // first `need` bytes of `pattern` occur, those whose bytes agree longest
  // with `pattern` (of `length` bytes, length >= need) first. Returns the
  // number stored; 0 when the block occurs nowhere.
  int Find(const uint8_t* pattern, uint32_t length, uint32_t need, int limit,
           std::vector<MatchCandidate>* out) const;

 private:
  uint32_t CommonPrefix(uint32_t position, const uint8_t* pattern,
                        uint32_t length) const;
  // Returns the first index of `suffixes_` whose suffix is not less than
  // `pattern`.
  uint32_t LowerBound(const uint8_t* pattern, uint32_t length) const;

  const uint8_t* old_;
  uint32_t size_;
  std::vector<uint32_t> suffixes_;
};
