// The gather's batches of a module's steps, read ahead of the decoder, and
// its reading of the OLD pieces that far seeks copy, a region of OLD at a
// time. Not built for small programs, whose memory cannot hold the arena.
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

namespace {

// What Scan keeps count of as it walks a batch, apart from the arrays it
// fills, so that the counts stay in registers.
struct Walk {
  uint32_t block;    // the next block
  uint32_t written;  // NEW bytes before it
  uint32_t oldAt;    // OLD's position there
  uint32_t pieces;   // pieces of the batch
  uint32_t used;     // arena bytes given out
  uint32_t far;      // held pieces that go far
  uint32_t steps;    // steps of the batch
  uint32_t flags;    // flag words of the batch
  uint32_t length;   // the open piece's, kMostHeld + 1 once too long to hold
  bool open;         // the last piece still grows
  bool openFar;      // it goes far

  // Adds `n` bytes read from OLD to the open piece.
  void Extend(uint32_t n) {
    oldAt += n;
    length = n > kMostHeld || length + n > kMostHeld ? kMostHeld + 1 : length + n;
  }
  // Ends the open piece, giving it arena room when it is held.
  void Close(FarPiece* all) {
    if (!open) return;
    open = false;
    uint32_t held = length > kMostHeld ? 0 : length;
    all[pieces - 1].length = held;
    used += held;
    if (openFar && held != 0) ++far;
  }
  // Records a seek to `offset`.
  void Open(FarPiece* all, uint32_t offset) {
    all[pieces++].start = offset;
    length = 0;
    open = true;
    openFar = FarSeek(offset, oldAt);
    oldAt = offset;
  }
};

}  // namespace

bool FarGather::Scan() {
  Walk w = {block_, written_, oldAt_, 0, 0, 0, 0, 0, 0, false, false};
  const uint32_t size = plan_.blockSize;
  const uint32_t mostGroups = (size + 15) / 16;
  BitReader& bits = *bits_;
  bool worth = true;
  while (!ended_) {
    if (w.block >= plan_.blockCount || w.written == plan_.newFileSize) {
      ended_ = true;
      break;
    }
    // Room for any step: a new piece of kMostHeld bytes, a Merge's flags.
    uint32_t open = w.open ? w.length : 0;
    if (w.steps == kMostSteps || w.pieces == kMostPieces ||
        w.flags + mostGroups > kFlagWords || w.used + open + kMostHeld > kArena)
      break;
    // A batch that finds few short far pieces costs more than it saves.
    uint32_t closed = w.pieces - w.open;
    if ((closed == kProbe && w.far * 2 < closed) ||
        (w.steps % kProbe == 0 && w.far * 16 < w.steps)) {
      worth = false;
      break;
    }
    // The steps from here on that surely find room and meet no probe: each
    // adds at most one step, one piece, kMostHeld + 1 bytes held or open,
    // and mostGroups flag words.
    uint32_t sure = kProbe - w.steps % kProbe;
    if (closed < kProbe && kProbe - closed < sure) sure = kProbe - closed;
    uint32_t room = kMostSteps - w.steps;
    if (kMostPieces - w.pieces < room) room = kMostPieces - w.pieces;
    if ((kFlagWords - w.flags) / mostGroups < room) room = (kFlagWords - w.flags) / mostGroups;
    uint32_t arenaSteps = (kArena - kMostHeld - w.used - open) / (kMostHeld + 1) + 1;
    if (arenaSteps < room) room = arenaSteps;
    if (room < sure) sure = room;
    for (;;) {
      uint32_t left = plan_.newFileSize - w.written;
      uint32_t most = plan_.wholeBlocks > w.block ? plan_.wholeBlocks - w.block : 0;
      BlockStep step;
      ReadStep(bits, most < (1u << 29) ? most : (1u << 29) - 1, &step);
      uint32_t length = left > size ? size : left;
      if (step.kind == kCopyRun || step.kind == kLiteralRun) {
        if (step.kind == kCopyRun) w.Extend(step.value * size);
        w.written += step.value * size;
        w.block += step.value;
      } else {
        if (step.kind == kSeekCopy) {
          w.Close(pieces_);
          w.Open(pieces_, step.value);
        } else if (step.kind == kMerge) {
          // The flags, and how many groups of them came whole.
          step.value = 0;
          for (uint32_t i = 0; i < length; i += 16) {
            int group = length - i < 16 ? static_cast<int>(length - i) : 16;
            flags_[w.flags++] = static_cast<uint16_t>(bits.ReadBits(group));
            step.value += !bits.exhausted();
          }
          ended_ = bits.exhausted();
        } else if (step.kind == kStop) {
          ended_ = true;
        }
        if (step.kind <= kSeekCopy) w.Extend(length);
        w.written += length;
        ++w.block;
      }
      steps_[w.steps++] = step.kind | step.value << 3;
      if (--sure == 0 || ended_) break;
      if (w.block >= plan_.blockCount || w.written == plan_.newFileSize) {
        ended_ = true;
        break;
      }
    }
  }
  w.Close(pieces_);
  block_ = w.block;
  written_ = w.written;
  oldAt_ = w.oldAt;
  count_ = w.pieces;
  stepCount_ = w.steps;
  next_ = stepNext_ = flagNext_ = 0;
  // Pieces near each other, or long, are the OLD stream's to read.
  return worth && w.far * 2 >= w.pieces;
}

void FarGather::Read(PlatformFile* oldFile) {
  static_assert(kChunk >= kRegion + kMostHeld, "a chunk holds a region's pieces");
  // The held pieces in order of the region of OLD they start in, as one
  // counting sort: each region is then read once.
  for (uint32_t& t : tally_) t = 0;
  for (uint32_t i = 0; i < count_; ++i)
    if (pieces_[i].length != 0) ++tally_[pieces_[i].start / kRegion];
  uint32_t n = 0;
  for (uint32_t& t : tally_) {
    uint32_t here = t;
    t = n;
    n += here;
  }
  for (uint32_t i = 0; i < count_; ++i)
    if (pieces_[i].length != 0) order_[tally_[pieces_[i].start / kRegion]++] = i;
  for (uint32_t i = 0, at = 0; i < count_; at += pieces_[i++].length) at_[i] = at;
  uint32_t chunkStart = 1, chunkFill = 0;  // 1: no region starts there
  for (uint32_t i = 0; i < n; ++i) {
    FarPiece& piece = pieces_[order_[i]];
    uint32_t region = piece.start - piece.start % kRegion;
    if (region != chunkStart) {
      // A region and the longest piece that runs past its end, which the
      // OLD stream reads straight in.
      chunkStart = region;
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
