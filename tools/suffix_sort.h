// Suffix sorting: positions by their first two bytes into buckets, then
// each bucket by comparison, large ones split by their next bytes or
// sorted in pieces that are merged afterwards.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

// Suffixes are ordered by this many first bytes, ties by position: the
// longest comparison Find makes (the widest lookahead, the largest block).
const uint32_t kSortDepth = 1024;

// The buckets: 257 per first byte, the first for the one-byte suffix.
const uint32_t kBuckets = 257 * 256;

// Returns the bucket of the suffix at p of s (of `length` bytes).
inline uint32_t BucketOf(const uint8_t* s, uint32_t length, uint32_t p) {
  return p + 1 < length ? 257u * s[p] + s[p + 1] + 1 : 257u * s[p];
}

// Returns the eight bytes at p as one number, the first the most
// significant.
inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Suffixes sa[begin, end) that agree on their first `depth` bytes.
struct SuffixRun {
  uint32_t begin, end, depth;
};

// Fills `sa` with the positions 0 to count - 1 of `text` (count <= length)
// by bucket, each bucket in position order, on up to `threads` threads;
// `start` gets where each bucket begins (kBuckets + 1 entries).
void DistributeSuffixes(const uint8_t* text, uint32_t length, uint32_t count,
                        unsigned threads, uint32_t* sa, std::vector<uint32_t>* start);

// Orders each run of `runs` within `sa` by the first kSortDepth bytes of
// its suffixes (a suffix that ends first is the smaller), equal ones by
// position, on up to `threads` threads, sorting pieces of at most `chunk`
// suffixes at once. Throws std::bad_alloc when there is no memory.
void SortRuns(const uint8_t* text, uint32_t length, uint32_t* sa,
              std::vector<SuffixRun> runs, uint32_t chunk, unsigned threads);

// Reorders `group` of `sa` in place by its suffixes' next bytes into runs
// appended to `runs` in order, covering it, each unsorted within: of at
// most `most` suffixes, or agreeing on `deepest` bytes. A run's suffixes
// agree on its first `depth` bytes and have at least that many.
void SplitRun(const uint8_t* text, uint32_t length, uint32_t* sa, SuffixRun group,
              uint32_t most, uint32_t deepest, std::vector<SuffixRun>* runs);

// Returns the chunk SortRuns is given for `count` suffixes on `threads`.
uint32_t SortChunk(uint32_t count, unsigned threads);

// Returns how many positions InducedOrder needs room for (count or a
// little more), or 0 where it cannot order them (count 0, or the positions
// after count that would be sorted too are too many).
uint32_t InducedRoom(const uint8_t* text, uint32_t length, uint32_t count);

// Fills sa[0, count) with the positions 0 to count - 1 of `text` (count <=
// length) in SortRuns' order, on up to `threads` threads: about a third of
// the suffixes are sorted by comparison, the others follow from them. `sa`
// has room for InducedRoom(text, length, count) > 0 positions. With
// `buckets` non-null also stores there BucketStarts' bucket starts. Throws
// std::bad_alloc when there is no memory.
void InducedOrder(const uint8_t* text, uint32_t length, uint32_t count, unsigned threads,
                  uint32_t* sa, std::vector<uint32_t>* buckets = nullptr);

// Stores in `start` where each bucket of the positions 0 to count - 1
// begins (kBuckets + 1 entries), counted on up to `threads` threads.
void BucketStarts(const uint8_t* text, uint32_t length, uint32_t count, unsigned threads,
                  std::vector<uint32_t>* start);

// Returns the positions 0 to count - 1 of `text` (count <= length) in
// SortRuns' order, sorted on up to `threads` threads. With `buckets`
// non-null also stores there DistributeSuffixes' bucket starts.
std::vector<uint32_t> SortSuffixes(const uint8_t* text, uint32_t length,
                                   uint32_t count, unsigned threads,
                                   std::vector<uint32_t>* buckets = nullptr);
