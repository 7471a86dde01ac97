// The writing side of coded (1.61) modules: a list of blocks turned into
// one range-coded stream that carries the kinds, seeks, flags and bytes.
#pragma once

#include <stdint.h>

#include "common/module_writer.h"
#include "common/range_coder.h"

// Encodes `count` blocks that rebuild `newData` from `oldData` into `out`
// and, for Literal blocks whose bytes the models would not shrink, the
// plain `literals`, reading OLD as the decoder does. Seeks reach any 32-bit
// position, coded relative to the current one; each Merge takes the mode
// that costs less, differences unless literals cost under two thirds; a Copy or SeekCopy and the Copy blocks after it are one
// run. The flags' contexts keep the byte before shifted right by
// `flagShift` (2 to 9; less counts as 2, more as 9). Blocks past the NEW
// file's end are left out.
// Returns kEncodeOk, or the first fault found (never kEncodeSeekRange).
EncodeResult EncodeCodedPatch(const PatchInput& input, const PatchBlock* blocks,
                              uint32_t count, uint8_t flagShift, RangeEncoder* out,
                              ByteWriter* literals);

// Encodes as EncodeCodedPatch does, but with OLD read from `oldPosition` on
// at first: `input`'s NEW is then a stretch of the whole NEW file and the
// blocks those of the stretch, coded with the models in their first state.
// Returns kEncodeOk or the first fault found.
EncodeResult EncodeCodedPiece(const PatchInput& input, uint32_t oldPosition,
                              const PatchBlock* blocks, uint32_t count, uint8_t flagShift,
                              RangeEncoder* out, ByteWriter* literals);
