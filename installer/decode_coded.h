// The decoder of coded (1.61) modules: one range-coded stream, read through
// the bit reader's refilled buffer, carries the whole patch body.
#pragma once

#include "installer/bit_reader.h"
#include "installer/decode_patch.h"

// Writes the blocks of a coded module, as DecodePatch does for a 1.60 one
// (which calls it with the bit reader on the coded stream and OLD at its
// start), drawing a mark for every `interval`-th block. Stops, leaving NEW
// short, on the same faults, a stream read past its end, or a seek bit
// count above 32. Returns true when NEW was written whole.
bool DecodeCodedBlocks(const ModuleHeader& header, BitReader& bits, uint32_t interval,
                       const PatchStreams& streams, const ProgressSink& progress);

// Shared by both decoders: sends `event` to `sink`, and draws the marks of
// blocks `first` to `last`, one for each block whose number is a multiple
// of `interval`.
void Report(const ProgressSink& sink, ProgressEvent event);
void MarkBlocks(const ProgressSink& sink, uint32_t first, uint32_t last,
                uint32_t interval);
