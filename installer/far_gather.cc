// The gather's look ahead over a module's blocks, and its reading of the
// OLD pieces that far seeks copy, sorted by their place in OLD. Not built
// for small programs, whose memory cannot hold the arena.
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

FarGather* FarGather::Start(BitReader& bits, BitReader* ahead,
                            const BlockPlan& plan, uint32_t block,
                            uint32_t written, uint32_t oldAt) {
  if (plan.blockSize == 0) return nullptr;
  FarGather* gather = static_cast<FarGather*>(MemAlloc(sizeof(FarGather)));
  if (gather == nullptr) return nullptr;
  if (!bits.Fork(ahead)) {
    MemFree(gather);
    return nullptr;
  }
  gather->ahead_ = ahead;
  gather->plan_ = plan;
  gather->block_ = block;
  gather->written_ = written;
  gather->oldAt_ = oldAt;
  gather->open_ = gather->ended_ = gather->pending_ = false;
  gather->count_ = gather->next_ = gather->used_ = 0;
  return gather;
}

void FarGather::Release(FarGather* gather) { MemFree(gather); }

bool FarGather::Next(uint32_t offset, PlatformFile* oldFile,
                     const uint8_t** bytes, uint32_t* count) {
  if (next_ == count_) {
    if (!Scan()) return false;
    Read(oldFile);
  }
  if (next_ == count_ || pieces_[next_].start != offset) return false;
  *count = pieces_[next_].length;
  *bytes = *count != 0 ? arena_ + at_[next_] : nullptr;
  ++next_;
  return true;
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

bool FarGather::Scan() {
  count_ = next_ = used_ = far_ = 0;
  open_ = false;
  uint32_t steps = 0;
  if (pending_) {
    pending_ = false;
    Open(pendingOffset_);
    Extend(pendingLength_);
  }
  BitReader& bits = *ahead_;
  const uint32_t size = plan_.blockSize;
  while (!ended_ && !pending_) {
    if (block_ >= plan_.blockCount || written_ == plan_.newFileSize) {
      ended_ = true;
      break;
    }
    // A walk that finds few short far pieces costs more than it saves.
    if (++steps % kProbe == 0 && far_ * 16 < steps) return false;
    // The same walk as the decoder's: runs first, then one block.
    uint32_t left = plan_.newFileSize - written_;
    uint32_t most = plan_.wholeBlocks > block_ ? plan_.wholeBlocks - block_ : 0;
    uint32_t run = bits.SkipPairs(most, false);
    if (run > 0) Extend(run * size);
    if (run == 0) run = bits.SkipPairs(most, true);
    if (run > 0) {
      written_ += run * size;
      block_ += run;
      continue;
    }
    uint32_t length = left > size ? size : left;
    uint32_t pair = bits.ReadBits(2);
    uint32_t kind = ((pair & 1u) << 1) | (pair >> 1);
    if (kind == kSeekCopy) {
      uint32_t offset = bits.ReadBits(24);
      Close();
      if (count_ == kProbe && far_ * 2 < count_) return false;
      if (count_ == kMostPieces || used_ > kArena - kMostHeld) {
        pending_ = true;
        pendingOffset_ = offset;
        pendingLength_ = length;
      } else {
        Open(offset);
        Extend(length);
      }
    } else if (kind == kMerge) {
      for (uint32_t i = 0; i < length; i += 16)
        bits.ReadBits(length - i < 16 ? static_cast<int>(length - i) : 16);
      Extend(length);
    } else if (kind == kCopy) {
      Extend(length);
    }
    if (bits.exhausted()) {
      ended_ = true;
      pending_ = false;
      break;
    }
    written_ += length;
    ++block_;
  }
  Close();
  // Pieces near each other, or long, are the OLD stream's to read.
  return far_ * 2 >= count_;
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
