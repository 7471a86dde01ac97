// EncodeCodedPatch: the block program through the context models of
// common/coded_model.h.
#include "common/coded_writer.h"

#include "common/coded_model.h"

namespace {

// Returns the magnitude's bit count: 0 for 0, else 1 + the top bit's index.
int BitCount(uint32_t magnitude) {
  int size = 0;
  while (size < 32 && (magnitude >> size) != 0) ++size;
  return size;
}

// Codes the move from OLD position `from` to `to` the shorter way round.
void PutSeek(CodedModel* m, RangeEncoder* out, uint32_t from, uint32_t to) {
  uint32_t forward = to - from;
  bool back = forward > 0x80000000u;
  uint32_t magnitude = back ? from - to : forward;
  int size = BitCount(magnitude);
  out->EncodeTree(m->seekSize, kSeekSizeBits, static_cast<uint32_t>(size));
  if (size == 0) return;
  out->EncodeBit(m->seekSign, back ? 1 : 0);
  out->EncodeDirect(magnitude, size - 1);
}

void PutLiteral(CodedModel* m, RangeEncoder* out, uint8_t byte) {
  out->EncodeTree(LiteralTree(m), 8, byte);
  m->lastLiteral = byte;
}

// The bytes of a Merge block: `source` holds the `there` OLD bytes it
// reads (OLD ends after them), `target` its `length` NEW bytes.
struct MergeBytes {
  const uint8_t* source;
  const uint8_t* target;
  uint32_t there;
  uint32_t length;

  bool Same(uint32_t i) const { return i < there && source[i] == target[i]; }
  uint8_t Difference(uint32_t i) const {
    return static_cast<uint8_t>(target[i] - (i < there ? source[i] : 0));
  }
};

// Returns what the bytes with flag 0 cost in `mode` with the models as
// they stand (sixteenths of a bit; the models' moves within the block are
// left out).
uint32_t ModePrice(CodedModel* m, const MergeBytes& b, uint8_t mode) {
  uint32_t price = 0;
  uint8_t last = m->lastLiteral;
  bool sameBefore = (m->flags & 1) != 0;
  for (uint32_t i = 0; i < b.length; ++i) {
    bool same = b.Same(i);
    if (!same && mode == kMergeDifferences) {
      price += TreePrice(m->difference[sameBefore ? 1 : 0], 8, b.Difference(i));
    } else if (!same) {
      price += TreePrice(m->literal[last >> 5], 8, b.target[i]);
      last = b.target[i];
    }
    sameBefore = same;
  }
  return price;
}

void PutMerge(CodedModel* m, RangeEncoder* out, const MergeBytes& b) {
  uint8_t mode = ModePrice(m, b, kMergeDifferences) < ModePrice(m, b, kMergeLiterals)
                     ? kMergeDifferences
                     : kMergeLiterals;
  out->EncodeBit(&m->mode[m->lastMode], mode);
  m->lastMode = mode;
  for (uint32_t i = 0; i < b.length; ++i) {
    uint32_t same = b.Same(i) ? 1 : 0;
    out->EncodeBit(FlagProb(m), same);
    Prob* differences = DifferenceTree(m);
    PushFlag(m, same);
    if (same) continue;
    if (mode == kMergeDifferences)
      out->EncodeTree(differences, 8, b.Difference(i));
    else
      PutLiteral(m, out, b.target[i]);
  }
}

}  // namespace

EncodeResult EncodeCodedPatch(const PatchInput& in, const PatchBlock* blocks,
                              uint32_t count, RangeEncoder* out) {
  CodedModel model;
  InitCodedModel(&model);
  uint32_t written = 0;
  uint32_t oldPos = 0;
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t left = in.newSize - written;
    uint32_t len = left > in.blockSize ? in.blockSize : left;
    if (len == 0) break;
    const uint8_t* target = in.newData + written;
    BlockKind kind = blocks[b].kind;
    out->EncodeTree(model.kind[model.lastKind], 2, kind);
    model.lastKind = kind;
    if (kind == kSeekCopy) {
      PutSeek(&model, out, oldPos, blocks[b].oldPosition);
      oldPos = blocks[b].oldPosition;
    }
    if (kind == kLiteral) {
      for (uint32_t i = 0; i < len; ++i) PutLiteral(&model, out, target[i]);
    } else {
      uint32_t there = oldPos < in.oldSize ? in.oldSize - oldPos : 0;
      if (there > len) there = len;
      MergeBytes bytes = {there ? in.oldData + oldPos : in.oldData, target, there, len};
      if (kind == kMerge) {
        PutMerge(&model, out, bytes);
      } else {
        if (there < len) return kEncodeOldOverrun;
        for (uint32_t i = 0; i < len; ++i)
          if (!bytes.Same(i)) return kEncodeMismatch;
      }
      oldPos += there;
    }
    written += len;
  }
  if (written != in.newSize) return kEncodeTooFewBlocks;
  if (out->overflowed()) return kEncodeOverflow;
  return kEncodeOk;
}
