// Test inputs: an OLD file with the structure real files have (runs of
// zeros, repeated records, noise) and a NEW file made from it by edits.
#pragma once

#include <stdint.h>

#include "common/module_writer.h"
#include "tests/support.h"

struct TestPair {
  Bytes oldData;
  Bytes newData;
};

// Returns a pair of about `size` bytes each; NEW takes insertions,
// deletions, byte substitutions, moved and repeated stretches of OLD.
TestPair MakeTestPair(uint32_t seed, uint32_t size);

// Returns the encoder's view of OLD and NEW at `blockSize`.
PatchInput InputOf(const Bytes& oldData, const Bytes& newData, uint32_t blockSize);
