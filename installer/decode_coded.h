// The decoder of coded (1.61) modules: one range-coded stream, read through
// the bit reader's refilled buffer, carries the whole patch body.
#pragma once

#include "installer/decode_patch.h"

// Rebuilds NEW from a coded module as DecodePatch does from a 1.60 one,
// with the same streams, progress and faults; a seek outside 32 bits' reach
// of sizes or a stream read past its end also stops it. Returns true when
// NEW was written whole.
bool DecodeCodedPatch(const ModuleHeader& header, uint32_t moduleOffset,
                      uint8_t key, int32_t progressSteps,
                      const PatchStreams& streams, const ProgressSink& progress);
