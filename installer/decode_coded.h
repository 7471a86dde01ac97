// The decoder of coded (1.61) modules: one range-coded stream, read through
// the bit reader's refilled buffer, carries the whole patch body.
#pragma once

#include "installer/bit_reader.h"
#include "installer/decode_patch.h"

// The literal stream of a module: positioned on its first use, so that an
// offset that cannot be reached fails only a module that takes a literal.
struct LiteralStream {
  PlatformFile* module;
  uint32_t start;
  bool valid;   // the offset lies inside the package's 32-bit range
  bool placed;  // the module stream stands in the literal stream

  bool Ready() {
    if (!placed) placed = valid && FileSeek(module, start);
    return placed;
  }
  bool CopyTo(PlatformFile* target, uint32_t count) {
    return count == 0 || CopyRun(target, count) == count;
  }
  // Returns how many of `count` bytes reached `target`.
  uint32_t CopyRun(PlatformFile* target, uint32_t count) {
    return Ready() ? FileCopyBytes(module, target, count) : 0;
  }
  bool Read(uint8_t* buffer, uint32_t count) {
    return count == 0 || (Ready() && FileRead(module, buffer, count) == count);
  }
};

// Writes the blocks of a coded module, as DecodePatch does for a 1.60 one
// (which calls it with the bit reader on the coded stream and OLD at its
// start), drawing a mark for every `interval`-th block. Stops, leaving NEW
// short, on the same faults, a stream read past its end, or a seek bit
// count above 32. Returns true when NEW was written whole.
bool DecodeCodedBlocks(const ModuleHeader& header, BitReader& bits,
                       LiteralStream& literals, uint32_t interval,
                       const PatchStreams& streams, const ProgressSink& progress);

// Shared by both decoders: sends `event` to `sink`, and draws the marks of
// blocks `first` to `last`, one for each block whose number is a multiple
// of `interval`.
void Report(const ProgressSink& sink, ProgressEvent event);
void MarkBlocks(const ProgressSink& sink, uint32_t first, uint32_t last,
                uint32_t interval);
