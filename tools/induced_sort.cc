// Induced suffix sorting. A suffix is S-type when it is smaller than the
// one after it, L-type otherwise; the last is L-type (an empty suffix, the
// smallest, follows it). An S-type suffix after an L-type one is an LMS
// suffix: sorting those (through their names, recursively) sorts the rest.
#include "tools/induced_sort.h"

#include <algorithm>
#include <vector>

namespace {

const uint32_t kEmpty = 0xFFFFFFFFu;

// One bit per position, set for S-type.
class Types {
 public:
  template <typename Char>
  Types(const Char* s, uint32_t n) : bits_(n / 64 + 1, 0) {
    bool nextS = false;
    for (uint32_t i = n - 1; i-- > 0;) {
      nextS = s[i] < s[i + 1] || (s[i] == s[i + 1] && nextS);
      if (nextS) bits_[i >> 6] |= uint64_t{1} << (i & 63);
    }
  }
  bool S(uint32_t i) const { return bits_[i >> 6] >> (i & 63) & 1; }
  bool Lms(uint32_t i) const { return i > 0 && S(i) && !S(i - 1); }

 private:
  std::vector<uint64_t> bits_;
};

// The bucket of each character: where it begins, or where it ends. For a
// large alphabet (the names of a reduced text) only the bounds are kept
// and the characters counted again each time.
template <typename Char>
class Buckets {
 public:
  Buckets(const Char* s, uint32_t n, uint32_t k) : s_(s), n_(n), at_(k) {
    if (k <= kKeptCounts) count_.resize(k), Count(count_.data());
  }
  uint32_t* Starts() { return Sum(false); }
  uint32_t* Ends() { return Sum(true); }

 private:
  static const uint32_t kKeptCounts = 1u << 16;
  void Count(uint32_t* count) const {
    std::fill(count, count + at_.size(), 0);
    for (uint32_t i = 0; i < n_; ++i) ++count[s_[i]];
  }
  uint32_t* Sum(bool ends) {
    uint32_t* count = count_.empty() ? at_.data() : count_.data();
    if (count_.empty()) Count(count);
    uint32_t sum = 0;
    for (size_t c = 0; c < at_.size(); ++c) {
      const uint32_t k = count[c];
      at_[c] = ends ? sum + k : sum;
      sum += k;
    }
    return at_.data();
  }
  const Char* s_;
  uint32_t n_;
  std::vector<uint32_t> count_, at_;
};

// Marks an entry placed during a scan: it is of the type that scan
// places, and its predecessor's type follows from their two characters.
const uint32_t kPlaced = 0x80000000u;

// How many entries ahead a scan asks for the text before the entry's.
const uint32_t kAhead = 16;

// From the LMS suffixes in place, puts each L-type suffix at the front of
// its bucket, then each S-type one at the back, in the order they follow.
// With `markLms` the LMS suffixes keep kPlaced.
template <typename Char>
void Induce(const Char* s, uint32_t n, Buckets<Char>* buckets, uint32_t* sa, bool markLms) {
  uint32_t* bkt = buckets->Starts();
  sa[bkt[s[n - 1]]++] = (n - 1) | kPlaced;  // follows the empty suffix
  for (uint32_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(s + (sa[i + kAhead] & ~kPlaced) - 1);
    const uint32_t v = sa[i];
    if (v == kEmpty) continue;
    // An entry not placed here is an LMS suffix, whose predecessor is L.
    const uint32_t p = v & ~kPlaced;
    sa[i] = p;
    if (p > 0 && (v == p || s[p - 1] >= s[p])) sa[bkt[s[p - 1]]++] = (p - 1) | kPlaced;
  }
  bkt = buckets->Ends();
  for (uint32_t i = n; i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(s + (sa[i - kAhead] & ~kPlaced) - 1);
    const uint32_t v = sa[i];
    if (v == kEmpty) continue;
    // An entry not placed here is L-type; one placed here S-type, and LMS
    // where the character before is greater.
    const uint32_t p = v & ~kPlaced;
    if (p == 0) {
      sa[i] = p;
    } else if (v == p) {
      if (s[p - 1] < s[p]) sa[--bkt[s[p - 1]]] = (p - 1) | kPlaced;
    } else if (s[p - 1] <= s[p]) {
      sa[i] = p;
      sa[--bkt[s[p - 1]]] = (p - 1) | kPlaced;
    } else if (!markLms) {
      sa[i] = p;
    }
  }
}

// Sorts the suffixes of s[0, n), characters below k, into sa[0, n).
template <typename Char>
void Sort(const Char* s, uint32_t n, uint32_t k, uint32_t* sa) {
  if (n <= 1) {
    if (n == 1) sa[0] = 0;
    return;
  }
  const Types t(s, n);
  Buckets<Char> buckets(s, n, k);
  // The LMS suffixes at their buckets' ends in any order; inducing from
  // them orders them by their LMS substrings.
  std::fill(sa, sa + n, kEmpty);
  uint32_t* bkt = buckets.Ends();
  for (uint32_t i = 1; i < n; ++i)
    if (t.Lms(i)) sa[--bkt[s[i]]] = i;
  Induce(s, n, &buckets, sa, true);
  uint32_t n1 = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (sa[i] & kPlaced && sa[i] != kEmpty) sa[n1++] = sa[i] & ~kPlaced;
  // Each LMS substring's length (to the next LMS position) at n1 + p / 2
  // (LMS positions lie two apart at least), kEmpty for the last, which
  // reaches the end; then each its name there.
  std::fill(sa + n1, sa + n, kEmpty);
  for (uint32_t i = n - 1, next = kEmpty; i > 0; --i)
    if (t.Lms(i)) {
      sa[n1 + i / 2] = next == kEmpty ? kEmpty : next - i;
      next = i;
    }
  uint32_t names = 0;
  for (uint32_t i = 0, prev = 0, prevLength = kEmpty; i < n1; ++i) {
    if (i + kAhead < n1) {
      __builtin_prefetch(s + sa[i + kAhead]);
      __builtin_prefetch(sa + n1 + sa[i + kAhead] / 2, 1);
    }
    const uint32_t p = sa[i], length = sa[n1 + p / 2];
    if (length == kEmpty || length != prevLength ||
        !std::equal(s + p, s + p + length + 1, s + prev))
      ++names;
    prev = p;
    prevLength = length;
    sa[n1 + p / 2] = names - 1;
  }
  uint32_t* s1 = sa + n - n1;
  for (uint32_t i = n, j = n; i-- > n1;)
    if (sa[i] != kEmpty) sa[--j] = sa[i];
  // The LMS suffixes sorted: by the reduced text's suffixes, or directly
  // where every name is unique.
  if (names < n1) {
    Sort(s1, n1, names, sa);
  } else {
    for (uint32_t i = 0; i < n1; ++i) sa[s1[i]] = i;
  }
  for (uint32_t i = 1, j = 0; i < n; ++i)
    if (t.Lms(i)) s1[j++] = i;
  for (uint32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  std::fill(sa + n1, sa + n, kEmpty);
  // Sorted LMS suffixes to their buckets' ends, the largest first, so that
  // none lands on one not yet moved.
  bkt = buckets.Ends();
  for (uint32_t i = n1; i-- > 0;) {
    const uint32_t p = sa[i];
    sa[i] = kEmpty;
    sa[--bkt[s[p]]] = p;
  }
  Induce(s, n, &buckets, sa, false);
}

}  // namespace

void InducedSort(const uint8_t* text, uint32_t n, uint32_t* sa) { Sort(text, n, 256, sa); }
