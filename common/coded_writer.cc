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

// Codes `run`, the number of blocks (at least 1) of a Copy or SeekCopy
// (`afterSeek`) and the Copy blocks right after it.
void PutRun(CodedModel* m, RangeEncoder* out, uint32_t run, bool afterSeek) {
  int size = BitCount(run);
  out->EncodeTree(m->run[afterSeek ? 1 : 0], kRunSizeBits, static_cast<uint32_t>(size - 1));
  int below = size - 1;
  int modelled = below < kRunModelledBits ? below : kRunModelledBits;
  uint32_t node = 1;
  for (int i = below - 1; i >= below - modelled; --i) {
    uint32_t bit = (run >> i) & 1;
    out->EncodeBit(&m->runTop[size - 1][node], bit);
    node = (node << 1) | bit;
  }
  out->EncodeDirect(run, below - modelled);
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

// Prices bytes through bit trees as the coder would code them, the
// probabilities moving with each bit, without changing the models: the
// moved probabilities are kept aside until the next Begin.
class ShadowPrices {
 public:
  ShadowPrices() : stamp_(0) {
    for (uint32_t i = 0; i < kSlots; ++i) seen_[i] = 0;
  }
  void Begin() { ++stamp_; }
  // Returns the price of `value` through tree `tree` of the 256-entry
  // trees at `trees` (at most kSlots / 256 of them).
  uint32_t Price(const Prob* trees, uint32_t tree, uint32_t value) {
    uint32_t price = 0;
    uint32_t node = 1;
    for (int i = 7; i >= 0; --i) {
      uint32_t bit = (value >> i) & 1;
      uint32_t slot = tree * 256 + node;
      if (seen_[slot] != stamp_) {
        seen_[slot] = stamp_;
        prob_[slot] = trees[slot];
      }
      Prob& p = prob_[slot];
      price += BitPrice(p, bit);
      p = static_cast<Prob>(bit ? p - (p >> kProbMove) : p + ((kProbOne - p) >> kProbMove));
      node = (node << 1) | bit;
    }
    return price;
  }

 private:
  static const uint32_t kSlots = 9 * 256;
  Prob prob_[kSlots];
  uint32_t seen_[kSlots];
  uint32_t stamp_;
};

// Returns what the bytes with flag 0 cost in `mode` (sixteenths of a bit).
uint32_t ModePrice(CodedModel* m, ShadowPrices* shadow, const MergeBytes& b,
                   uint8_t mode) {
  shadow->Begin();
  uint32_t price = 0;
  uint8_t last = m->lastLiteral;
  uint8_t lastDifference = m->lastDifference;
  uint32_t history = m->flags;
  for (uint32_t i = 0; i < b.length; ++i) {
    bool same = b.Same(i);
    if (!same && mode == kMergeDifferences) {
      price += shadow->Price(&m->difference[0][0],
                             DifferenceContext(history, lastDifference), b.Difference(i));
      lastDifference = b.Difference(i);
    } else if (!same) {
      price += shadow->Price(&m->literal[0][0], last >> 5, b.target[i]);
      last = b.target[i];
    }
    history = (history << 1) | (same ? 1 : 0);
  }
  return price;
}

// The longest block whose bytes are coded before their price is known.
const uint32_t kTentativeBytes = 1024;

// What tentatively coded bytes changed, so that it can be put back: per
// byte its flag's probability before (none in a Literal block), the bit
// tree it went through (none where the flag was 1), the value, and the
// tree's probabilities before, highest bit first.
struct ByteUndo {
  Prob* flag;
  Prob flagBefore;
  uint8_t value;
  Prob* tree;
  Prob before[8];
};
struct TentativeUndo {
  ByteUndo bytes[kTentativeBytes];
};

// Puts back what bytes [0, count) of `undo` changed, the latest first: a
// probability two bytes moved takes the first one's value before.
void Undo(const TentativeUndo& undo, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    const ByteUndo& u = undo.bytes[i];
    for (uint32_t level = 0, node = 1; u.tree && level < 8; ++level) {
      u.tree[node] = u.before[level];
      node = (node << 1) | ((u.value >> (7 - level)) & 1);
    }
    if (u.flag) *u.flag = u.flagBefore;
  }
}

// Codes the flags and bytes of a Merge in `mode`. With `undo`, also keeps
// what each byte changed there and returns what the bytes with flag 0 cost
// (as ModePrice counts it); returns 0 without.
uint32_t PutMergeBytes(CodedModel* m, RangeEncoder* out, const MergeBytes& b, uint8_t mode,
                       TentativeUndo* undo) {
  uint32_t price = 0;
  for (uint32_t i = 0; i < b.length; ++i) {
    uint32_t same = b.Same(i) ? 1 : 0;
    Prob* flag = FlagProb(m, i ? b.target[i - 1] : 0, i < b.there ? b.source[i] : 0);
    Prob* tree = mode == kMergeDifferences ? DifferenceTree(m) : LiteralTree(m);
    const uint8_t value = mode == kMergeDifferences ? b.Difference(i) : b.target[i];
    if (undo) undo->bytes[i] = {flag, *flag, value, same ? nullptr : tree, {}};
    out->EncodeBit(flag, same);
    PushFlag(m, same);
    if (same) continue;
    if (undo)
      price += out->EncodeTreePriced(tree, 8, value, undo->bytes[i].before);
    else
      out->EncodeTree(tree, 8, value);
    if (mode == kMergeDifferences)
      m->lastDifference = value;
    else
      m->lastLiteral = value;
  }
  return price;
}

// Returns the mode a Merge takes by its bytes' prices in each: differences
// unless literals cost under two thirds as much (a model in use learns, so
// keeping to differences pays beyond one block's price).
uint8_t MergeMode(uint32_t differences, uint32_t literals) {
  return 2 * differences < 3 * literals ? kMergeDifferences : kMergeLiterals;
}

void PutMerge(CodedModel* m, ShadowPrices* shadow, TentativeUndo* undo, RangeEncoder* out,
              const MergeBytes& b) {
  const uint8_t guess = m->lastMode;
  if (b.length > kTentativeBytes) {
    const uint8_t mode = MergeMode(ModePrice(m, shadow, b, kMergeDifferences),
                                   ModePrice(m, shadow, b, kMergeLiterals));
    out->EncodeBit(&m->mode[guess], mode);
    m->lastMode = mode;
    PutMergeBytes(m, out, b, mode, nullptr);
    return;
  }
  // The last Merge's mode is the likely one: the bytes are coded in it at
  // once, priced as they go, and taken back where the other mode wins.
  const uint32_t other = ModePrice(m, shadow, b, guess ^ 1);
  const RangeEncoder start = *out;
  const Prob modeBefore = m->mode[guess];
  const uint8_t flags = m->flags, flagRun = m->flagRun;
  const uint8_t lastLiteral = m->lastLiteral, lastDifference = m->lastDifference;
  out->EncodeBit(&m->mode[guess], guess);
  const uint32_t price = PutMergeBytes(m, out, b, guess, undo);
  const bool differences = guess == kMergeDifferences;
  if (MergeMode(differences ? price : other, differences ? other : price) == guess) return;
  Undo(*undo, b.length);
  m->mode[guess] = modeBefore;
  m->flags = flags;
  m->flagRun = flagRun;
  m->lastLiteral = lastLiteral;
  m->lastDifference = lastDifference;
  *out = start;
  out->EncodeBit(&m->mode[guess], guess ^ 1);
  m->lastMode = guess ^ 1;
  PutMergeBytes(m, out, b, guess ^ 1, nullptr);
}

// Codes the `length` bytes at `target` through the literal models. Returns
// true when their price is at most `limit` (sixteenths of a bit); puts the
// models back as they were and returns false otherwise.
bool PutLiteralsTentatively(CodedModel* m, TentativeUndo* undo, RangeEncoder* out,
                            const uint8_t* target, uint32_t length, uint32_t limit) {
  const uint8_t lastBefore = m->lastLiteral;
  uint32_t price = 0;
  for (uint32_t i = 0; i < length; ++i) {
    ByteUndo& u = undo->bytes[i];
    u = {nullptr, 0, target[i], LiteralTree(m), {}};
    price += out->EncodeTreePriced(u.tree, 8, target[i], u.before);
    m->lastLiteral = target[i];
  }
  if (price <= limit) return true;
  Undo(*undo, length);
  m->lastLiteral = lastBefore;
  return false;
}

// Codes a Literal block's bytes through the models, or, when that would
// cost more than storing them, stores them plain in `literals`.
void PutLiteralBlock(CodedModel* m, ShadowPrices* shadow, TentativeUndo* undo,
                     RangeEncoder* out, ByteWriter* literals, const uint8_t* target,
                     uint32_t length) {
  // After coded bytes the next block's are most likely coded too: they are
  // coded at once and taken back if plain bytes cost less. The raw flag
  // comes first, and the bytes' models do not depend on it.
  const uint32_t limit = 16u * 8u * length;
  if (m->lastRaw == 0 && length <= kTentativeBytes) {
    const RangeEncoder start = *out;
    const Prob rawBefore = m->raw[0];
    out->EncodeBit(&m->raw[0], 0);
    if (PutLiteralsTentatively(m, undo, out, target, length, limit)) return;
    *out = start;
    m->raw[0] = rawBefore;
    out->EncodeBit(&m->raw[0], 1);
    m->lastRaw = 1;
    for (uint32_t i = 0; i < length; ++i) literals->Put(target[i]);
    return;
  }
  shadow->Begin();
  uint32_t price = 0;
  uint8_t last = m->lastLiteral;
  // The price only grows: once over the limit, the bytes are plain.
  for (uint32_t i = 0; i < length && price <= limit; ++i) {
    price += shadow->Price(&m->literal[0][0], last >> 5, target[i]);
    last = target[i];
  }
  uint32_t raw = price > limit ? 1 : 0;
  out->EncodeBit(&m->raw[m->lastRaw], raw);
  m->lastRaw = static_cast<uint8_t>(raw);
  for (uint32_t i = 0; i < length; ++i) {
    if (raw)
      literals->Put(target[i]);
    else
      PutLiteral(m, out, target[i]);
  }
}

}  // namespace

EncodeResult EncodeCodedPatch(const PatchInput& in, const PatchBlock* blocks,
                              uint32_t count, uint8_t flagShift, RangeEncoder* out,
                              ByteWriter* literals) {
  return EncodeCodedPiece(in, 0, blocks, count, flagShift, out, literals);
}

EncodeResult EncodeCodedPiece(const PatchInput& in, uint32_t oldPosition,
                              const PatchBlock* blocks, uint32_t count, uint8_t flagShift,
                              RangeEncoder* out, ByteWriter* literals) {
  CodedModel model;
  InitCodedModel(&model);
  if (flagShift > kMinFlagShift) model.flagShift = flagShift > 9 ? 9 : flagShift;
  out->EncodeDirect(model.flagShift - kMinFlagShift, kFlagShiftBits);
  ShadowPrices shadow;
  TentativeUndo undo;
  // The blocks that write something: the rest are not coded.
  uint32_t whole = in.blockSize == 0 ? 0 : (in.newSize + in.blockSize - 1) / in.blockSize;
  uint32_t needed = whole < count ? whole : count;
  uint32_t written = 0;
  uint32_t oldPos = oldPosition;
  for (uint32_t b = 0; b < needed; ++b) {
    uint32_t left = in.newSize - written;
    uint32_t len = left > in.blockSize ? in.blockSize : left;
    const uint8_t* target = in.newData + written;
    BlockKind kind = blocks[b].kind;
    out->EncodeTree(KindTree(&model), 2, kind);
    PushKind(&model, kind);
    if (kind == kSeekCopy) {
      PutSeek(&model, out, oldPos, blocks[b].oldPosition);
      oldPos = blocks[b].oldPosition;
    }
    if (kind == kLiteral) {
      PutLiteralBlock(&model, &shadow, &undo, out, literals, target, len);
    } else if (kind == kMerge) {
      uint32_t there = oldPos < in.oldSize ? in.oldSize - oldPos : 0;
      if (there > len) there = len;
      MergeBytes bytes = {there ? in.oldData + oldPos : in.oldData, target, there, len};
      PutMerge(&model, &shadow, &undo, out, bytes);
      oldPos += there;
    } else {
      // A Copy or SeekCopy and the Copy blocks right after it: one run.
      uint32_t run = 1;
      while (b + run < needed && blocks[b + run].kind == kCopy) ++run;
      PutRun(&model, out, run, kind == kSeekCopy);
      if (run > 1) PushKind(&model, kCopy);
      uint32_t bytes = b + run == whole ? left : run * in.blockSize;
      if (oldPos > in.oldSize || in.oldSize - oldPos < bytes) return kEncodeOldOverrun;
      for (uint32_t i = 0; i < bytes; ++i)
        if (in.oldData[oldPos + i] != target[i]) return kEncodeMismatch;
      oldPos += bytes;
      len = bytes;
      b += run - 1;
    }
    written += len;
  }
  if (written != in.newSize) return kEncodeTooFewBlocks;
  if (out->overflowed() || literals->overflowed()) return kEncodeOverflow;
  return kEncodeOk;
}
