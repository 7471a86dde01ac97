// MakeTestPair and InputOf.
#include "tools/test_pairs.h"

#include <algorithm>
#include <random>

namespace {

// Builds repeatable test inputs from a seeded generator. MakeTestPair has StructuredOld fill OLD
// with stretches of zeros, a repeated record or noise, then walks OLD once, copying runs into NEW
// with at most one kind of edit after each. Both steps draw from the same generator in turn, so
// adding, dropping or reordering a draw changes the data a seed gives.
Bytes StructuredOld(std::mt19937* rng, uint32_t size) {
  Bytes data;
  Bytes record(24);
  for (uint8_t& b : record) b = static_cast<uint8_t>((*rng)());
  while (data.size() < size) {
    uint32_t kind = (*rng)() % 4, length = 8 + (*rng)() % 120;
    for (uint32_t i = 0; i < length; ++i) {
      if (kind == 0) data.push_back(0);
      else if (kind == 1) data.push_back(record[i % record.size()] ^ static_cast<uint8_t>(i / 24));
      else data.push_back(static_cast<uint8_t>((*rng)()));
    }
  }
  // The last stretch is written whole and can overshoot by up to 126 bytes.
  data.resize(size);
  return data;
}

}  // namespace

TestPair MakeTestPair(uint32_t seed, uint32_t size) {
  std::mt19937 rng(seed);
  TestPair pair;
  pair.oldData = StructuredOld(&rng, size);
  const Bytes& old = pair.oldData;
  Bytes& out = pair.newData;
  size_t at = 0;
  while (at < old.size()) {
    size_t run = std::min<size_t>(old.size() - at, 50 + rng() % 700);
    size_t first = out.size();
    out.insert(out.end(), old.begin() + at, old.begin() + at + run);
    at += run;
    switch (rng() % 6) {
      case 0:  // insertion
        for (uint32_t n = 1 + rng() % 40; n > 0; --n) out.push_back(static_cast<uint8_t>(rng()));
        break;
      case 1:  // deletion
        at += std::min<size_t>(old.size() - at, 1 + rng() % 60);
        break;
      case 2:  // scattered substitutions, as in relocated code
        // Starting at `first` confines the changes to the run just copied.
        for (size_t i = first; i < out.size(); i += 5 + rng() % 30) out[i] ^= 0x40;
        break;
      case 3: {  // a moved or repeated stretch
        // `from` may lie before or after `at`, which stays put, so the walk still copies that
        // stretch in its turn.
        size_t from = rng() % old.size(), len = std::min<size_t>(old.size() - from, 20 + rng() % 200);
        out.insert(out.end(), old.begin() + from, old.begin() + from + len);
        break;
      }
      default:
        break;
    }
  }
  return pair;
}

PatchInput InputOf(const Bytes& oldData, const Bytes& newData, uint32_t blockSize) {
  // Holds pointers into both arrays, which must outlive the result.
  return {oldData.data(), static_cast<uint32_t>(oldData.size()), newData.data(),
          static_cast<uint32_t>(newData.size()), static_cast<uint16_t>(blockSize)};
}

Bytes Noise(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}
