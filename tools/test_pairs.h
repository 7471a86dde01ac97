// Test inputs: an OLD file with the structure real files have (runs of
// zeros, repeated records, noise) and a NEW file made from it by edits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <random>

#include "common/module_writer.h"
#include "tests/support.h"

struct TestPair {
  Bytes oldData;
  Bytes newData;
};

// Returns `n` bytes of noise drawn from `rng`.
Bytes Noise(std::mt19937& rng, size_t n);

// Returns a pair of about `size` bytes each; NEW takes insertions,
// deletions, byte substitutions, moved and repeated stretches of OLD.
TestPair MakeTestPair(uint32_t seed, uint32_t size);

// Returns the encoder's view of OLD and NEW at `blockSize`.
PatchInput InputOf(const Bytes& oldData, const Bytes& newData, uint32_t blockSize);
