// The context models of a coded (1.61) module's stream: what each coded
// symbol's probabilities depend on, kept alike by the writer and the
// installer. docs/module_format.md describes them field by field.
#pragma once

#include <stdint.h>

#include "common/range_coder.h"

// Direct bits at the start of the stream that give the flag models' shift
// less kMinFlagShift (shifts 2 to 9): small modules learn faster from
// fewer contexts.
const int kFlagShiftBits = 3;
const uint32_t kMinFlagShift = 2;

// Bits of the magnitude's bit count of a seek (values 0 to 32 are valid).
const int kSeekSizeBits = 6;
const uint32_t kMaxSeekSize = 32;

// Bits of a run's bit count less one (runs of 1 to 2^32 - 1 blocks), and
// the bits below its top one that are modelled; the rest are direct.
const int kRunSizeBits = 5;
const int kRunModelledBits = 2;

// Classes of the flag history: trailing 1s (1, 2, 3, 4-5, 6-7, 8), then
// trailing 0s (1, 2, 3 or more).
const uint32_t kHistoryClasses = 9;

// A Merge block's bytes with flag 0 are coded as NEW bytes (literal mode)
// or as NEW - OLD differences modulo 256 (difference mode).
enum MergeMode : uint8_t { kMergeLiterals = 0, kMergeDifferences = 1 };

// The probabilities come first, so that they can be set as one array.
struct CodedModel {
  Prob kind[16][4];         // bit tree of the kind, by the two kinds before
  Prob run[2][1 << kRunSizeBits];  // a run's bit count, after Copy / SeekCopy
  Prob runTop[32][1 << kRunModelledBits];  // the bits below, by the count
  Prob mode[2];             // a Merge's mode, by the previous Merge's mode
  Prob raw[2];              // a Literal's bytes are plain, by the last one's
  Prob flag[64][4 * kHistoryClasses];  // a Merge flag (1: the OLD byte), by
                            // the NEW byte before it in the block, the top
                            // two bits of its OLD byte and the flag history
  Prob seekSize[1 << kSeekSizeBits];  // bit count of a seek's magnitude
  Prob seekSign[1];         // the seek goes back
  Prob literal[8][256];     // bit tree of a NEW byte, by the last one's top bits
  Prob difference[9][256];  // bit tree of a difference, by the last one's
                            // top bits when the flag before it is 0
  uint8_t lastKinds;        // the two kinds before, the latest in bits 0-1
  uint8_t lastMode;         // mode of the last Merge, kMergeLiterals at first
  uint8_t lastRaw;          // 1: the last Literal block's bytes were plain
  uint8_t flags;            // the last eight Merge flags, the latest in bit 0
  uint8_t flagRun;          // how many of them in a row equal the latest (1-8)
  uint8_t lastLiteral;      // the last byte coded as a NEW byte, 0 at first
  uint8_t lastDifference;   // the last difference coded, 0 at first
  uint8_t flagShift;        // the flags' contexts keep the byte before >> this
};

// Sets every probability to one half and the history to its first state
// (flagShift kMinFlagShift).
void InitCodedModel(CodedModel* model);

// Returns the probabilities of the next block's kind.
inline Prob* KindTree(CodedModel* m) { return m->kind[m->lastKinds & 15]; }

// Takes `kind` into the history of kinds.
inline void PushKind(CodedModel* m, uint32_t kind) {
  m->lastKinds = static_cast<uint8_t>(((m->lastKinds << 2) | kind) & 15);
}

// Returns the probabilities of the next literal byte.
inline Prob* LiteralTree(CodedModel* m) { return m->literal[m->lastLiteral >> 5]; }

// Returns the tree of a difference byte after flag history `flags` and the
// difference `last`.
inline uint32_t DifferenceContext(uint32_t flags, uint8_t last) {
  return flags & 1 ? 0 : 1 + (last >> 5);
}

// Returns the probabilities of the next difference byte.
inline Prob* DifferenceTree(CodedModel* m) {
  return m->difference[DifferenceContext(m->flags, m->lastDifference)];
}

// Returns the class of the flag history (kHistoryClasses of them).
inline uint32_t HistoryClass(const CodedModel* m) {
  uint32_t run = m->flagRun;
  if (m->flags & 1) return run <= 3 ? run - 1 : (run + 2) / 2;
  return run >= 3 ? 8 : 5 + run;
}

// Returns the probability of the next Merge flag, the one of a byte whose
// OLD byte is `old` (0 past OLD's end) after `before` (the NEW byte before
// it in its block, 0 for the block's first).
inline Prob* FlagProb(CodedModel* m, uint8_t before, uint8_t old) {
  return &m->flag[before >> m->flagShift][(old >> 6) * kHistoryClasses + HistoryClass(m)];
}

// Takes `flag` into the history of flags.
inline void PushFlag(CodedModel* m, uint32_t flag) {
  if ((m->flags ^ flag) & 1) m->flagRun = 1;
  else if (m->flagRun < 8) ++m->flagRun;
  m->flags = static_cast<uint8_t>((m->flags << 1) | (flag & 1));
}

// Returns the OLD position a seek reaches from `from`: the magnitude
// forwards, or backwards when `back` is set, modulo 2^32.
inline uint32_t SeekTarget(uint32_t from, uint32_t magnitude, bool back) {
  return back ? from - magnitude : from + magnitude;
}
