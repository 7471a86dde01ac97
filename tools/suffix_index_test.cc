// The suffix order and the OLD index in process: the sorts against a naive
// order, and the lookups, sorted at once or lazily on many threads, against
// a naive search.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/support.h"
#include "tools/suffix_index.h"
#include "tools/test_pairs.h"

namespace {

// Returns the positions 0 to count - 1 of `text` sorted naively by their
// first kSortDepth bytes, ties by position.
std::vector<uint32_t> NaiveOrder(const Bytes& text, uint32_t count) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    auto endA = text.begin() + std::min<uint32_t>(size, a + kSortDepth);
    auto endB = text.begin() + std::min<uint32_t>(size, b + kSortDepth);
    if (std::equal(text.begin() + a, endA, text.begin() + b, endB)) return a < b;
    return std::lexicographical_compare(text.begin() + a, endA, text.begin() + b, endB);
  });
  return order;
}

TEST(SortSuffixes, SortsLikeNaiveComparison) {
  // Small alphabets make long repeats (ties beyond the sort depth) and
  // buckets large enough to be sorted in pieces and merged.
  std::mt19937 rng(7);
  for (int alphabet : {1, 2, 3, 4, 256}) {
    for (uint32_t size : {0u, 1u, 2u, 3u, 17u, 200u, 3000u, 40000u}) {
      Bytes text(size);
      for (uint8_t& b : text) b = static_cast<uint8_t>(rng() % alphabet);
      for (uint32_t count : {size, size / 3}) {
        std::vector<uint32_t> expected = NaiveOrder(text, count);
        for (unsigned threads : {1u, 4u})
          EXPECT_EQ(SortSuffixes(text.data(), size, count, threads), expected)
              << "alphabet " << alphabet << ", size " << size << ", count "
              << count << ", threads " << threads;
      }
    }
  }
}

TEST(InducedOrder, OrdersLikeNaiveComparison) {
  // Runs of one byte and ramps make long chains of one type; periodic
  // texts, repeats longer than the sort depth and long runs make ties that
  // go by position; a text may end inside a repeat; counts below the size
  // leave positions out that the induction still reads past.
  std::mt19937 rng(5);
  auto random = [&](uint32_t n, int alphabet) {
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>('a' + rng() % alphabet);
    return b;
  };
  auto periodic = [&](uint32_t n, uint32_t period) {
    Bytes unit = random(period, 256), b;
    while (b.size() < n) b.insert(b.end(), unit.begin(), unit.end());
    b.resize(n);
    return b;
  };
  Bytes rampDown, rampUp, endsInRepeat = random(3000, 4), longRepeat = random(5000, 256);
  for (int k = 0; k < 3000; ++k) rampDown.push_back(static_cast<uint8_t>(255 - k % 256));
  for (int k = 0; k < 3000; ++k) rampUp.push_back(static_cast<uint8_t>(k % 256));
  endsInRepeat.insert(endsInRepeat.end(), endsInRepeat.begin() + 100, endsInRepeat.begin() + 2900);
  longRepeat.insert(longRepeat.begin() + 2500, longRepeat.begin(), longRepeat.begin() + 2400);
  const std::vector<std::pair<const char*, Bytes>> texts = {
      {"one byte", Bytes(1, 7)},
      {"two equal", Bytes(2, 7)},
      {"run of one byte", Bytes(3000, 0)},
      {"run then rise", [] { Bytes b(2000, 3); b.push_back(9); return b; }()},
      {"period 3", periodic(4000, 3)},
      {"period 700", periodic(5000, 700)},
      {"period 1025", periodic(6000, 1025)},
      {"ramp down", rampDown},
      {"ramp up", rampUp},
      {"ends in a repeat", endsInRepeat},
      {"repeat past the depth", longRepeat},
      {"alphabet 2", random(40000, 2)},
      {"alphabet 256", random(20000, 256)},
      {"run across parts", [&] {  // the ties' pass works in parts of 65,536
         Bytes b(140000, 0), tail = random(500, 3);
         b.insert(b.end(), tail.begin(), tail.end());
         return b;
       }()},
  };
  for (const auto& [name, text] : texts) {
    const uint32_t size = static_cast<uint32_t>(text.size());
    for (uint32_t count : {size, size / 3 + 1, size - size / 5}) {
      const uint32_t room = InducedRoom(text.data(), size, count);
      if (room == 0) continue;  // a seed too far past count: see below
      ASSERT_GE(room, count) << name;
      std::vector<uint32_t> sa(room), buckets, expected(kBuckets + 1, 0);
      for (uint32_t p = 0; p < count; ++p) ++expected[BucketOf(text.data(), size, p) + 1];
      for (uint32_t b = 0; b < kBuckets; ++b) expected[b + 1] += expected[b];
      for (unsigned threads : {1u, 4u}) {
        InducedOrder(text.data(), size, count, threads, sa.data(), &buckets);
        sa.resize(count);
        EXPECT_EQ(sa, NaiveOrder(text, count)) << name << ", count " << count << ", threads " << threads;
        EXPECT_EQ(buckets, expected) << name << ", count " << count << ", threads " << threads;
        sa.resize(room);
      }
    }
  }
}

TEST(InducedOrder, GivesUpWhereThePositionsItWouldAddAreTooMany) {
  // A run of one byte from before `count` far past it: every position up
  // to the run's end would be sorted with the index. The index then sorts
  // by comparison instead and finds the same.
  Bytes old;
  for (int k = 0; k < 1000; ++k) old.push_back(static_cast<uint8_t>(1 + k % 2));
  old.insert(old.end(), 70000, 0);
  old.push_back(9);
  old.insert(old.end(), 1000, 4);
  const uint32_t size = static_cast<uint32_t>(old.size());
  EXPECT_EQ(InducedRoom(old.data(), size, 2000), 0u);
  EXPECT_LE(InducedRoom(old.data(), size, 500), 502u);  // a seed at every 1 before a 2
  OldIndex index(old.data(), size, 1999);
  std::vector<MatchCandidate> found;
  Bytes pattern = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(index.Find(pattern.data(), 6, 3, 3, &found), 1);
  EXPECT_EQ(found[0].position, 999u);
  EXPECT_EQ(found[0].agreement, 6u);
}

TEST(OldIndex, FindsTheLongestAgreeingOccurrencesFirst) {
  // Zero runs of several lengths, each followed by a different byte: the
  // block of zeros occurs everywhere, but only one run ends like NEW.
  Bytes old;
  for (int run : {40, 9, 25, 12, 60}) {
    old.insert(old.end(), run, 0);
    old.push_back(static_cast<uint8_t>(run));
  }
  Bytes pattern(12, 0);
  pattern.push_back(12);
  pattern.push_back(0);
  OldIndex index(old.data(), static_cast<uint32_t>(old.size()),
                 static_cast<uint32_t>(old.size() - 1));
  std::vector<MatchCandidate> found;
  ASSERT_EQ(index.Find(pattern.data(), 14, 8, 5, &found), 5);
  EXPECT_EQ(old[found[0].position + 12], 12);
  EXPECT_EQ(found[0].agreement, 14u);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 8,
                           old.begin() + found[i].position));
    if (i > 0) {
      EXPECT_LE(found[i].agreement, found[i - 1].agreement);
    }
  }
  Bytes absent = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(index.Find(absent.data(), 8, 8, 5, &found), 0);
}

// Returns what Find returns, from the suffixes `sa` (sorted naively)
// searched one by one: the longest agreement first, ties to the larger.
std::vector<MatchCandidate> NaiveFind(const Bytes& old, const std::vector<uint32_t>& sa,
                                      const uint8_t* pattern, uint32_t length, uint32_t need,
                                      int limit) {
  const uint32_t size = static_cast<uint32_t>(old.size());
  const int64_t count = static_cast<int64_t>(sa.size());
  auto agree = [&](uint32_t p) {
    uint32_t k = 0;
    while (k < length && p + k < size && old[p + k] == pattern[k]) ++k;
    return k;
  };
  auto less = [&](uint32_t p) {
    uint32_t k = agree(p);
    return k < length && (p + k == size || old[p + k] < pattern[k]);
  };
  int64_t up = 0;
  while (up < count && less(sa[up])) ++up;
  int64_t down = up - 1;
  std::vector<MatchCandidate> out;
  while (static_cast<int>(out.size()) < limit) {
    uint32_t u = up < count ? agree(sa[up]) : 0, d = down >= 0 ? agree(sa[down]) : 0;
    if (std::max(u, d) < need) break;
    if (u >= d)
      out.push_back({sa[up++], u});
    else
      out.push_back({sa[down--], d});
  }
  return out;
}

TEST(OldIndex, FindsWhatANaiveSearchOfTheSortedSuffixesFinds) {
  // Small alphabets give buckets far larger than the sampling gap and
  // repeats longer than a word; patterns are OLD's own bytes, some altered.
  // A lazy index sorts each bucket as the lookups reach it; patterns of one
  // or two bytes, or that need one, reach past their bucket.
  std::mt19937 rng(11);
  for (int alphabet : {2, 4, 256}) {
    Bytes old(20000);
    for (uint8_t& b : old) b = static_cast<uint8_t>(rng() % alphabet);
    std::copy(old.begin(), old.begin() + 3000, old.begin() + 9000);
    for (uint32_t count : {20000u, 7000u, 14000u}) {
      const bool lazy = count == 14000u;
      OldIndex index(old.data(), 20000, count - 1, 3, lazy);
      std::vector<uint32_t> sa(count);
      for (uint32_t i = 0; i < count; ++i) sa[i] = i;
      auto end = [&](uint32_t p) { return old.begin() + std::min<uint32_t>(20000, p + kSortDepth); };
      std::sort(sa.begin(), sa.end(), [&](uint32_t a, uint32_t b) {
        if (std::equal(old.begin() + a, end(a), old.begin() + b, end(b))) return a < b;
        return std::lexicographical_compare(old.begin() + a, end(a), old.begin() + b, end(b));
      });
      // Each trial's pattern is looked up alone, and with those of the
      // trials before it in a batch of up to 16 (limits vary within one).
      std::vector<Bytes> patterns;
      std::vector<uint32_t> needs;
      std::vector<std::vector<MatchCandidate>> batch(OldIndex::kMaxQueries);
      auto expectFound = [&](const std::vector<MatchCandidate>& found, size_t k, int limit,
                             const char* how) {
        std::vector<MatchCandidate> expected = NaiveFind(
            old, sa, patterns[k].data(), static_cast<uint32_t>(patterns[k].size()), needs[k], limit);
        ASSERT_EQ(found.size(), expected.size())
            << how << " alphabet " << alphabet << " trial " << k << " lazy " << lazy;
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_EQ(found[i].position, expected[i].position) << how << " trial " << k;
          EXPECT_EQ(found[i].agreement, expected[i].agreement) << how << " trial " << k;
        }
      };
      std::vector<MatchCandidate> found;
      for (int trial = 0; trial < 300; ++trial) {
        uint32_t length = 8 + rng() % 40, need = 4 + rng() % 4;
        if (trial % 5 == 4) {
          need = 1 + rng() % 2;
          length = need + rng() % 2;
        }
        uint32_t at = rng() % (20000 - length);
        Bytes pattern(old.begin() + at, old.begin() + at + length);
        if (trial % 3 == 1 && length > need) pattern[need + rng() % (length - need)] ^= 1;
        if (trial % 3 == 2) pattern[rng() % length] ^= 0x80;
        patterns.push_back(pattern);
        needs.push_back(need);
        index.Find(pattern.data(), length, need, 6, &found);
        expectFound(found, trial, 6, "alone");
        const size_t size = 1 + trial % OldIndex::kMaxQueries;
        if (patterns.size() < size) continue;
        std::vector<OldIndex::Query> queries;
        for (size_t k = patterns.size() - size; k < patterns.size(); ++k)
          queries.push_back({patterns[k].data(), static_cast<uint32_t>(patterns[k].size()),
                             needs[k], 1 + static_cast<int>(k % 6), &batch[queries.size()]});
        index.FindMany(queries.data(), queries.size());
        for (size_t q = 0; q < size; ++q)
          expectFound(batch[q], patterns.size() - size + q, queries[q].limit, "batched");
      }
    }
  }
}

TEST(OldIndex, LazyFindsOnManyThreadsWhatTheSortedIndexFinds) {
  // Buckets past the lazy index's limit (16,384 suffixes) are split into
  // slices: by a byte or two (alphabet 2), down to the deepest split with
  // a slice still past the limit (a run of one byte, period 3), or not at
  // all. Threads start together on the same patterns and look up the same
  // and neighbouring slices and buckets at once, each sorted by whichever
  // thread reaches it first; patterns of a few bytes, or that need few,
  // reach across slices and buckets.
  std::mt19937 rng(13);
  auto random = [&](uint32_t n, int alphabet) {
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(rng() % alphabet);
    return b;
  };
  Bytes run(40000, 0), period3, tail = random(3000, 256);
  run.insert(run.end(), tail.begin(), tail.end());
  for (int k = 0; k < 60000; ++k) period3.push_back(static_cast<uint8_t>(k % 3 * 7));
  TestPair pair = MakeTestPair(9, 200000);
  const std::vector<std::pair<const char*, Bytes>> texts = {
      {"alphabet 2", random(100000, 2)},
      {"run of one byte", run},
      {"period 3", period3},
      {"test pair", pair.oldData},
  };
  for (const auto& [name, old] : texts) {
    const uint32_t size = static_cast<uint32_t>(old.size());
    OldIndex sorted(old.data(), size, size - 1, 2), lazy(old.data(), size, size - 1, 2, true);
    // Patterns from OLD, a byte altered in some; the first ones of every
    // thread are the same.
    std::vector<Bytes> patterns;
    std::vector<uint32_t> needs;
    for (int k = 0; k < 2000; ++k) {
      const uint32_t length = k % 4 == 0 ? 1 + rng() % 3 : 4 + rng() % 60;
      const uint32_t at = rng() % (size - length);
      patterns.emplace_back(old.begin() + at, old.begin() + at + length);
      if (k % 3 == 2) patterns.back()[rng() % length] ^= 1 + rng() % 255;
      needs.push_back(k % 5 == 0 ? 1 + rng() % length : std::min<uint32_t>(length, 4 + k % 13));
    }
    std::atomic<int> ready{0};
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (++ready; ready < 8;) std::this_thread::yield();
        std::vector<MatchCandidate> a, b;
        for (size_t k = 0; k < patterns.size(); ++k) {
          const size_t i = k < 50 ? k : (k + 131 * t) % patterns.size();
          const uint32_t length = static_cast<uint32_t>(patterns[i].size());
          lazy.Find(patterns[i].data(), length, needs[i], 6, &b);
          sorted.Find(patterns[i].data(), length, needs[i], 6, &a);
          bool same = a.size() == b.size();
          for (size_t j = 0; same && j < a.size(); ++j)
            same = a[j].position == b[j].position && a[j].agreement == b[j].agreement;
          wrong[t] += !same;
        }
      });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << name << ", thread " << t;
  }
}

TEST(OldIndex, LeavesOutPositionsBeyondTheLast) {
  Bytes old = {5, 6, 7, 1, 5, 6, 7, 2, 5, 6, 7, 3};
  OldIndex index(old.data(), 12, 5);
  std::vector<MatchCandidate> found;
  Bytes block = {5, 6, 7};
  ASSERT_EQ(index.Find(block.data(), 3, 3, 10, &found), 2);
  for (const MatchCandidate& m : found) EXPECT_LE(m.position, 5u);
}

}  // namespace
