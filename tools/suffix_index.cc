// Suffix array by induced sorting (L/S types, sorted LMS substrings, one
// recursion on their names), and the lookup of blocks in it.
#include "tools/suffix_index.h"

#include <string.h>

#include <algorithm>

namespace {

const uint32_t kEmpty = UINT32_MAX;

template <typename Symbol>
struct Sorter {
  const Symbol* s;
  uint32_t n;
  uint32_t alphabet;
  std::vector<uint8_t> isS;  // 1 where the suffix is smaller than its successor
  std::vector<uint32_t> bucketStart, bucketEnd;

  bool IsLms(uint32_t i) const { return i > 0 && isS[i] && !isS[i - 1]; }

  void Classify() {
    isS.assign(n, 0);  // the last suffix is larger than the empty one: L
    for (uint32_t i = n - 1; i-- > 0;)
      isS[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && isS[i + 1]);
    bucketStart.assign(alphabet, 0);
    bucketEnd.assign(alphabet, 0);
    for (uint32_t i = 0; i < n; ++i) ++bucketEnd[s[i]];
    uint32_t sum = 0;
    for (uint32_t c = 0; c < alphabet; ++c) {
      bucketStart[c] = sum;
      sum += bucketEnd[c];
      bucketEnd[c] = sum;
    }
  }

  // Places the LMS suffixes `lms` (in the given order) at their buckets'
  // ends and induces the order of every other suffix from them.
  void Induce(const std::vector<uint32_t>& lms, uint32_t* sa) {
    std::fill(sa, sa + n, kEmpty);
    std::vector<uint32_t> tail(bucketEnd);
    for (size_t k = lms.size(); k-- > 0;) sa[--tail[s[lms[k]]]] = lms[k];
    std::vector<uint32_t> head(bucketStart);
    sa[head[s[n - 1]]++] = n - 1;
    for (uint32_t i = 0; i < n; ++i) {
      if (sa[i] == kEmpty || sa[i] == 0) continue;
      uint32_t j = sa[i] - 1;
      if (!isS[j]) sa[head[s[j]]++] = j;
    }
    tail = bucketEnd;
    for (uint32_t i = n; i-- > 0;) {
      if (sa[i] == kEmpty || sa[i] == 0) continue;
      uint32_t j = sa[i] - 1;
      if (isS[j]) sa[--tail[s[j]]] = j;
    }
  }

  bool SameLmsSubstring(uint32_t a, uint32_t b, uint32_t endA,
                        uint32_t endB) const {
    if (endA - a != endB - b || endA == n || endB == n) return false;
    for (uint32_t k = 0; k <= endA - a; ++k)
      if (s[a + k] != s[b + k]) return false;
    return true;
  }

  void Sort(uint32_t* sa);
};

template <typename Symbol>
void SortSuffixes(const Symbol* s, uint32_t n, uint32_t alphabet, uint32_t* sa) {
  if (n == 0) return;
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  Sorter<Symbol> sorter{s, n, alphabet, {}, {}, {}};
  sorter.Sort(sa);
}

template <typename Symbol>
void Sorter<Symbol>::Sort(uint32_t* sa) {
  Classify();
  std::vector<uint32_t> lms;
  for (uint32_t i = 1; i < n; ++i)
    if (IsLms(i)) lms.push_back(i);
  Induce(lms, sa);
  if (lms.empty()) return;

  // The LMS substrings are now sorted; name them, equal ones alike. Names
  // go to sa[m + position / 2], free since LMS positions are 2 apart.
  uint32_t m = static_cast<uint32_t>(lms.size());
  std::vector<uint32_t> nextLms(n / 2 + 1, n);
  for (uint32_t k = 0; k + 1 < m; ++k) nextLms[lms[k] / 2] = lms[k + 1];
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (IsLms(sa[i])) sa[count++] = sa[i];
  std::fill(sa + m, sa + n, kEmpty);
  uint32_t name = 0;
  for (uint32_t k = 0; k < m; ++k) {
    uint32_t cur = sa[k];
    if (k > 0) {
      uint32_t prev = sa[k - 1];
      if (!SameLmsSubstring(prev, cur, nextLms[prev / 2], nextLms[cur / 2]))
        ++name;
    }
    sa[m + cur / 2] = name;
  }
  std::vector<uint32_t> reduced;
  reduced.reserve(m);
  for (uint32_t i = m; i < n; ++i)
    if (sa[i] != kEmpty) reduced.push_back(sa[i]);
  nextLms.clear();
  nextLms.shrink_to_fit();

  std::vector<uint32_t> reducedSa(m);
  SortSuffixes(reduced.data(), m, name + 1, reducedSa.data());
  reduced.clear();
  reduced.shrink_to_fit();
  for (uint32_t k = 0; k < m; ++k) reducedSa[k] = lms[reducedSa[k]];
  Induce(reducedSa, sa);
}

}  // namespace

std::vector<uint32_t> BuildSuffixArray(const uint8_t* text, uint32_t length) {
  std::vector<uint32_t> sa(length);
  SortSuffixes(text, length, 256, sa.data());
  return sa;
}

OldIndex::OldIndex(const uint8_t* old, uint32_t size, uint32_t lastPosition)
    : old_(old), size_(size) {
  // Suffixes are sorted within the reachable part plus a margin; beyond it
  // only the order of long equal stretches could differ.
  uint64_t span = std::min<uint64_t>(size, uint64_t{lastPosition} + 1 + 4096);
  suffixes_ = BuildSuffixArray(old, static_cast<uint32_t>(span));
  if (span > uint64_t{lastPosition} + 1) {
    suffixes_.erase(std::remove_if(suffixes_.begin(), suffixes_.end(),
                                   [&](uint32_t p) { return p > lastPosition; }),
                    suffixes_.end());
  }
}

uint32_t OldIndex::CommonPrefix(uint32_t position, const uint8_t* pattern,
                                uint32_t length) const {
  uint32_t limit = std::min(length, size_ - position);
  const uint8_t* a = old_ + position;
  uint32_t k = 0;
  while (k + 8 <= limit && memcmp(a + k, pattern + k, 8) == 0) k += 8;
  while (k < limit && a[k] == pattern[k]) ++k;
  return k;
}

uint32_t OldIndex::LowerBound(const uint8_t* pattern, uint32_t length) const {
  uint32_t lo = 0, hi = static_cast<uint32_t>(suffixes_.size());
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t p = suffixes_[mid];
    uint32_t k = CommonPrefix(p, pattern, length);
    bool less = k < length && (p + k == size_ || old_[p + k] < pattern[k]);
    if (less)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int OldIndex::Find(const uint8_t* pattern, uint32_t length, uint32_t need,
                   int limit, std::vector<MatchCandidate>* out) const {
  out->clear();
  if (suffixes_.empty() || need == 0) return 0;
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
