// The gather's batches of a module's steps, read ahead of the decoder, and
// its reading of the OLD pieces that far seeks copy, sorted by their place
// in OLD. Not built for small programs, whose memory cannot hold the arena.
#include "installer/far_gather.h"

#ifndef TRZ_SMALL_CODE

#include "common/module_format.h"

namespace {

// A piece longer than this is read from OLD when its turn comes; the OLD
// stream reads long runs well on its own.
const uint32_t kMostHeld = 4096;
// A batch is given up when its first this many pieces are mostly near or
// long, or its walk meets few of them at any multiple of this many steps.
const uint32_t kProbe = 1024;
// A seek at least this far from OLD's position most likely leaves the OLD
// stream's buffers.
const uint32_t kNear = 64 * 1024;

}  // namespace

bool FarSeek(uint32_t offset, uint32_t oldAt) {
  uint32_t distance = offset > oldAt ? offset - oldAt : oldAt - offset;
  return distance >= kNear;
}

FarGather* FarGather::Start(BitReader& bits, const BlockPlan& plan, uint32_t block,
                            uint32_t written, uint32_t oldAt) {
  if (plan.blockSize == 0) return nullptr;
  FarGather* gather = static_cast<FarGather*>(MemAlloc(sizeof(FarGather)));
  if (gather == nullptr) return nullptr;
  gather->bits_ = &bits;
  gather->plan_ = plan;
  gather->block_ = block;
  gather->written_ = written;
  gather->oldAt_ = oldAt;
  gather->ended_ = gather->givenUp_ = false;
  gather->stepCount_ = gather->stepNext_ = 0;
  return gather;
}

void FarGather::Release(FarGather* gather) { MemFree(gather); }

bool FarGather::NextBatch(PlatformFile* oldFile) {
  if (ended_ || givenUp_) return false;
  uint32_t oldAt = oldAt_;
  givenUp_ = !Scan();
  // A batch not worth reading is still taken, all of it from OLD.
  if (givenUp_) {
    count_ = 0;
  } else {
    Read(oldFile);
    // The decoder reads on from where OLD stood; if it cannot, it stops.
    if (!FileSeek(oldFile, oldAt)) steps_[0] = kStop;
  }
  return stepCount_ != 0;
}

void FarGather::Extend(uint32_t length) {
  oldAt_ += length;
  if (!open_) return;
  FarPiece& piece = pieces_[count_ - 1];
  // Past kMostHeld the exact length no longer matters.
  piece.length = length > kMostHeld ? kMostHeld + 1 : piece.length + length;
  if (piece.length > kMostHeld) piece.length = kMostHeld + 1;
}

void FarGather::Open(uint32_t offset) {
  FarPiece& piece = pieces_[count_++];
  piece.start = offset;
  piece.length = 0;
  open_ = true;
  openFar_ = FarSeek(offset, oldAt_);
  oldAt_ = offset;
}

void FarGather::Close() {
  if (!open_) return;
  open_ = false;
  FarPiece& piece = pieces_[count_ - 1];
  if (piece.length > kMostHeld) piece.length = 0;
  used_ += piece.length;
  if (openFar_ && piece.length != 0) ++far_;
}

uint32_t FarGather::ReadFlags(uint32_t length) {
  uint32_t whole = 0;
  for (uint32_t i = 0; i < length; i += 16) {
    int group = length - i < 16 ? static_cast<int>(length - i) : 16;
    flags_[flagCount_++] = static_cast<uint16_t>(bits_->ReadBits(group));
    if (bits_->exhausted()) {
      ended_ = true;
    } else {
      ++whole;
    }
  }
  return whole;
}

bool FarGather::Scan() {
  count_ = next_ = used_ = far_ = stepCount_ = stepNext_ = flagCount_ = flagNext_ = 0;
  open_ = false;
  const uint32_t size = plan_.blockSize;
  const uint32_t mostGroups = (size + 15) / 16;
  bool worth = true;
  while (!ended_) {
    if (block_ >= plan_.blockCount || written_ == plan_.newFileSize) {
      ended_ = true;
      break;
    }
    // Room for any step: a new piece of kMostHeld bytes, a Merge's flags.
    uint32_t open = open_ ? pieces_[count_ - 1].length : 0;
    if (stepCount_ == kMostSteps || count_ == kMostPieces ||
        flagCount_ + mostGroups > kFlagWords || used_ + open + kMostHeld > kArena)
      break;
    // A batch that finds few short far pieces costs more than it saves.
    uint32_t closed = count_ - open_;
    if ((closed == kProbe && far_ * 2 < closed) ||
        (stepCount_ % kProbe == 0 && far_ * 16 < stepCount_)) {
      worth = false;
      break;
    }
    uint32_t left = plan_.newFileSize - written_;
    uint32_t most = plan_.wholeBlocks > block_ ? plan_.wholeBlocks - block_ : 0;
    BlockStep step;
    ReadStep(*bits_, most < (1u << 29) ? most : (1u << 29) - 1, &step);
    uint32_t length = left > size ? size : left;
    if (step.kind == kCopyRun || step.kind == kLiteralRun) {
      if (step.kind == kCopyRun) Extend(step.value * size);
      written_ += step.value * size;
      block_ += step.value;
    } else {
      if (step.kind == kSeekCopy) {
        Close();
        Open(step.value);
      } else if (step.kind == kMerge) {
        step.value = ReadFlags(length);
      } else if (step.kind == kStop) {
        ended_ = true;
      }
      if (step.kind <= kSeekCopy) Extend(length);
      written_ += length;
      ++block_;
    }
    steps_[stepCount_++] = step.kind | step.value << 3;
  }
  Close();
  // Pieces near each other, or long, are the OLD stream's to read.
  return worth && far_ * 2 >= count_;
}

void FarGather::Read(PlatformFile* oldFile) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i)
    if (pieces_[i].length != 0) order_[n++] = i;
  // Two passes of a radix sort on the starts, which have 24 bits; at_ is
  // the other array until the arena places go in.
  for (int shift = 0; shift < 24; shift += 12) {
    const uint32_t* from = shift == 0 ? order_ : at_;
    uint32_t* to = shift == 0 ? at_ : order_;
    for (uint32_t& t : tally_) t = 0;
    for (uint32_t i = 0; i < n; ++i) ++tally_[(pieces_[from[i]].start >> shift) & 4095u];
    uint32_t sum = 0;
    for (uint32_t& t : tally_) {
      uint32_t here = t;
      t = sum;
      sum += here;
    }
    for (uint32_t i = 0; i < n; ++i)
      to[tally_[(pieces_[from[i]].start >> shift) & 4095u]++] = from[i];
  }
  for (uint32_t i = 0, at = 0; i < count_; at += pieces_[i++].length) at_[i] = at;
  uint32_t chunkStart = 0, chunkFill = 0;
  for (uint32_t i = 0; i < n; ++i) {
    FarPiece& piece = pieces_[order_[i]];
    if (piece.start < chunkStart ||
        piece.start + piece.length - chunkStart > chunkFill) {
      // A whole chunk at a time, which the OLD stream reads straight in.
      chunkStart = piece.start;
      chunkFill = FileSeek(oldFile, chunkStart) ? FileRead(oldFile, chunk_, kChunk) : 0;
    }
    if (piece.start + piece.length - chunkStart <= chunkFill) {
      CopyPiece(arena_ + at_[order_[i]], chunk_ + (piece.start - chunkStart),
                piece.length);
    } else {
      piece.length = 0;  // OLD ends sooner: the decoder finds out
    }
  }
}

#endif  // TRZ_SMALL_CODE
