// DecodePatch: rebuilds the NEW file block by block from OLD bytes and the
// literal stream, as the bit stream directs. Copy, SeekCopy and Literal
// blocks move whole between streams, a run of Copy or of Literal blocks at
// once; Merge blocks go through a small buffer, their flags taken many at a
// time. After many far seeks, the steps and OLD's pieces come from a gather
// that reads them ahead in batches.
#include "installer/decode_patch.h"

#include "installer/bit_reader.h"
#include "installer/block_step.h"
#include "installer/decode_coded.h"
#include "installer/far_gather.h"

void Report(const ProgressSink& sink, ProgressEvent event) {
  if (sink.report) sink.report(sink.context, event);
}

void MarkBlocks(const ProgressSink& sink, uint32_t first, uint32_t last,
                uint32_t interval) {
  uint32_t before = first == 0 ? 0 : (first - 1) / interval + 1;
  for (uint32_t marks = last / interval + 1 - before; marks > 0; --marks)
    Report(sink, kProgressStep);
}

namespace {

// The flags are taken this many at a time.
const int kFlagGroup = 16;

#ifndef TRZ_SMALL_CODE
// Far seeks, less near ones, before OLD's pieces are gathered ahead of
// their turn.
const uint32_t kGatherAfter = 32;
#endif

// Where the decoder takes OLD bytes from: the OLD stream, or first the
// `count` bytes a gather holds for the last seek, OLD's bytes at `at`.
// Held bytes copied to NEW wait while the next ones follow them in memory
// (as a gather's pieces lie), to go in one write.
struct OldSource {
  PlatformFile* file;
  uint8_t* held;  // null: none
  uint32_t count;
  uint32_t at;
  const uint8_t* waitFrom;
  uint32_t waiting;
};

#ifdef TRZ_SMALL_CODE
// Small programs read OLD through its stream alone.
inline bool Place(OldSource&) { return true; }
inline bool Flush(OldSource&, PlatformFile*) { return true; }
inline uint32_t CopyOld(OldSource& old, PlatformFile* to, uint32_t length) {
  return FileCopyBytes(old.file, to, length);
}
inline uint32_t ReadOld(OldSource& old, uint8_t* into, uint32_t length) {
  return FileRead(old.file, into, length);
}
#else
// Moves the OLD stream to where the held bytes end and drops them. Returns
// false when the stream cannot seek.
bool Place(OldSource& old) {
  if (old.held == nullptr) return true;
  old.held = nullptr;
  return FileSeek(old.file, old.at);
}

// Takes up to `length` of the held bytes. Returns how many it took.
uint32_t Take(OldSource& old, uint32_t length) {
  uint32_t n = length < old.count ? length : old.count;
  old.held += n;
  old.count -= n;
  old.at += n;
  return n;
}

// Writes the held bytes that wait to `to`. Returns false on a fault.
bool Flush(OldSource& old, PlatformFile* to) {
  uint32_t n = old.waiting;
  old.waiting = 0;
  return n == 0 || FileWrite(to, old.waitFrom, n) == n;
}

// Does CopyOld's work where the held bytes do not simply go on waiting.
uint32_t CopyOldSlowly(OldSource& old, PlatformFile* to, uint32_t length) {
  uint32_t done = 0;
  if (old.held != nullptr) {
    const uint8_t* from = old.held;
    done = Take(old, length);
    if (from != old.waitFrom + old.waiting) {
      if (!Flush(old, to)) return 0;
      old.waitFrom = from;
    }
    old.waiting += done;
    if (done == length || !Place(old)) return done;
  }
  if (!Flush(old, to)) return 0;
  return done + FileCopyBytes(old.file, to, length - done);
}

// Copies `length` OLD bytes to `to`. Returns the number copied, fewer when
// OLD ends or on a fault.
inline uint32_t CopyOld(OldSource& old, PlatformFile* to, uint32_t length) {
  // Most copies of a gather's pieces follow the bytes that wait.
  if (old.held == nullptr || length > old.count || old.held != old.waitFrom + old.waiting)
    return CopyOldSlowly(old, to, length);
  Take(old, length);
  old.waiting += length;
  return length;
}

// Reads `length` OLD bytes into `into`. Returns the number read, fewer when
// OLD ends or on a fault.
uint32_t ReadOld(OldSource& old, uint8_t* into, uint32_t length) {
  uint32_t done = 0;
  if (old.held != nullptr) {
    const uint8_t* from = old.held;
    done = Take(old, length);
    CopyPiece(into, from, done);
    if (done == length || !Place(old)) return done;
  }
  return done + FileRead(old.file, into + done, length - done);
}
#endif

// Returns the multiple of `interval` after the multiple `mark`, or the
// largest block number when there is none below it.
uint32_t NextMultiple(uint32_t mark, uint32_t interval) {
  return mark < 0xFFFFFFFFu - interval ? mark + interval : 0xFFFFFFFFu;
}

// Returns the number of bits set in `x` (below 2^16).
uint32_t CountBits(uint32_t x) {
  x -= (x >> 1) & 0x5555u;
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// A Merge block's flags: from `words` read ahead, of which the first
// `whole` groups came whole from the stream, or (null) from the stream.
struct MergeFlags {
  BitReader& bits;
  const uint16_t* words;
  uint32_t whole;
  bool ended;  // a group of `words` past the whole ones was taken

  uint32_t Next(int group) {
#ifndef TRZ_SMALL_CODE
    if (words != nullptr) {
      ended = ended || whole == 0;
      whole -= whole != 0;
      return *words++;
    }
#endif
    return bits.ReadBits(group);
  }
  bool Ended() const { return words != nullptr ? ended : bits.exhausted(); }
};

// Puts literals over the `piece` bytes of a Merge block at `bytes`, of
// which the first `got` are OLD's, where the flags are 0. Returns false
// when the literals end, or a flag is 1 for a byte OLD does not have.
bool PutLiterals(uint8_t* bytes, uint32_t piece, uint32_t got, MergeFlags& bits,
                 LiteralStream& literals) {
  for (uint32_t i = 0; i < piece; i += kFlagGroup) {
    int group = piece - i < kFlagGroup ? static_cast<int>(piece - i) : kFlagGroup;
    uint32_t flags = bits.Next(group);
    uint32_t zeros = ~flags & ((1u << group) - 1u);
    if (zeros != 0) {
      uint8_t fresh[kFlagGroup];
      if (!literals.Read(fresh, CountBits(zeros))) return false;
      for (uint8_t* literal = fresh; zeros != 0; zeros &= zeros - 1u)
        bytes[i + static_cast<uint32_t>(__builtin_ctz(zeros))] = *literal++;
    }
    // OLD must hold every byte flagged 1.
    if (i + group > got && (flags >> (got > i ? got - i : 0)) != 0) return false;
  }
  return true;
}

// Writes a Merge block of `length` bytes: OLD bytes where the flag is 1,
// literals where it is 0. OLD may end inside the block; only a flag 1 for
// a byte it does not have fails. Returns false on any fault.
bool MergeBlock(uint32_t length, MergeFlags& bits, LiteralStream& literals,
                OldSource& old, const PatchStreams& streams) {
#ifndef TRZ_SMALL_CODE
  // Held bytes that follow the waiting ones take their literals where they
  // lie, and wait with them.
  if (old.held != nullptr && length <= old.count && old.held == old.waitFrom + old.waiting) {
    if (!PutLiterals(old.held, length, length, bits, literals) || bits.Ended()) return false;
    Take(old, length);
    old.waiting += length;
    return true;
  }
#endif
  uint8_t buffer[kStandardBlockSize];
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = length - done < sizeof buffer ? length - done : sizeof buffer;
    uint32_t got = ReadOld(old, buffer, piece);
    if (!PutLiterals(buffer, piece, got, bits, literals) || bits.Ended() ||
        !Flush(old, streams.newFile) || FileWrite(streams.newFile, buffer, piece) != piece)
      return false;
    done += piece;
  }
  return true;
}

}  // namespace

bool DecodePatch(const ModuleHeader& header, uint32_t moduleOffset, uint8_t key,
                 int32_t progressSteps, const PatchStreams& streams,
                 const ProgressSink& progress) {
  uint32_t bodyStart = moduleOffset + ModuleBodyOffset(header);
  bool bitsPlaced = bodyStart >= moduleOffset && FileSeek(streams.bits, bodyStart);
  BitReader bits(streams.bits, bitsPlaced ? header.bitStreamLength : 0, key);
  uint32_t start = moduleOffset + header.literalOffset;
  LiteralStream literals = {streams.module, start, start >= moduleOffset, false};

  Report(progress, kProgressBegin);
  // A step count of 0 would divide by zero; it draws like a count of 1.
  uint32_t steps = progressSteps != 0 ? static_cast<uint32_t>(progressSteps) : 1;
  uint32_t interval = (header.blockCount - 1) / steps;
  if (interval == 0) interval = 1;
  bool complete = FileSeek(streams.oldFile, 0);
  uint32_t written = 0;
  bool coded = CodedVersionMatches(header.version);
  if (coded) complete = complete && DecodeCodedBlocks(header, bits, literals, interval, streams, progress);
  OldSource old = {streams.oldFile, nullptr, 0, 0, nullptr, 0};
  uint32_t oldAt = 0;  // OLD's position, for telling far seeks
#ifndef TRZ_SMALL_CODE
  FarGather* gather = nullptr;
  uint32_t farSeeks = 0;
  uint32_t gatherAfter = kGatherAfter;
#endif
  // Every block but a short last one is whole, so until that one NEW holds
  // b whole blocks: the runs' bound and the marks need no division.
  uint32_t wholeBlocks = header.blockSize == 0 ? 0 : header.newFileSize / header.blockSize;
  if (wholeBlocks > header.blockCount) wholeBlocks = header.blockCount;
  uint32_t nextMark = 0;  // the first multiple of `interval` not yet marked
  for (uint32_t b = 0; complete && !coded && b < header.blockCount;) {
    uint32_t left = header.newFileSize - written;
    if (left == 0) {
      // The remaining blocks write nothing, so their bits need not be
      // there; the bar still shows their marks.
      MarkBlocks(progress, b, header.blockCount - 1, interval);
      break;
    }
    BlockStep step;
#ifndef TRZ_SMALL_CODE
    // The next batch takes the place of the held bytes that wait.
    if (gather != nullptr && gather->BatchUsedUp() && !Flush(old, streams.newFile)) {
      complete = false;
      break;
    }
    if (gather != nullptr && !gather->Take(streams.oldFile, &step)) {
      FarGather::Release(gather);
      gather = nullptr;
      farSeeks = 0;
      // Each gather given up makes the next one wait twice as long.
      if (gatherAfter < 0x40000000u) gatherAfter *= 2;
    }
    if (gather == nullptr)
#endif
      ReadStep(bits, wholeBlocks > b ? wholeBlocks - b : 0, &step);
    // Copy blocks, or Literal blocks, in a row that each fill a whole block
    // move at once.
    if (step.kind == kCopyRun || step.kind == kLiteralRun) {
      uint32_t run = step.value;
      bool fromOld = step.kind == kCopyRun;
      uint32_t length = run * header.blockSize;
      uint32_t copied = Interrupted() ? 0
          : fromOld ? CopyOld(old, streams.newFile, length)
          : Flush(old, streams.newFile) ? literals.CopyRun(streams.newFile, length) : 0;
      complete = copied == length;
      // The marks are those of the blocks begun, the one that failed too.
      uint32_t begun = complete ? run : copied / header.blockSize + 1;
      uint32_t last = b + begun - 1;
      if (last >= nextMark) {
        MarkBlocks(progress, b, last, interval);
        nextMark = NextMultiple(last - last % interval, interval);
      }
      written += length;
      if (fromOld) oldAt += length;
      b += run;
      continue;
    }
    if (b == nextMark) {
      Report(progress, kProgressStep);
      nextMark = NextMultiple(b, interval);
    }
    uint32_t length = left > header.blockSize ? header.blockSize : left;
    uint8_t kind = step.kind;
    if (kind == kStop) {
      complete = false;
      break;
    }
    if (kind == kSeekCopy) {
      uint32_t offset = step.value;
#ifndef TRZ_SMALL_CODE
      old.held = step.held;
      old.count = step.count;
      old.at = offset;
      if (gather == nullptr) {
        // Counted up by far seeks and down by near ones.
        if (!FarSeek(offset, oldAt)) {
          farSeeks -= farSeeks > 0;
        } else if (++farSeeks == gatherAfter) {
          BlockPlan plan = {header.blockCount, header.blockSize, header.newFileSize,
                            wholeBlocks};
          gather = FarGather::Start(bits, plan, b + 1, written + length, offset + length);
          farSeeks = 0;
        }
      }
#endif
      complete = old.held != nullptr || FileSeek(streams.oldFile, offset);
      oldAt = offset;
    }
    complete = complete && !Interrupted();
    if (!complete) break;
    if (kind == kLiteral) {
      complete = Flush(old, streams.newFile) && literals.CopyTo(streams.newFile, length);
    } else if (kind == kMerge) {
      MergeFlags flags = {bits, step.flags, step.whole, false};
      complete = MergeBlock(length, flags, literals, old, streams);
      oldAt += length;
    } else {
      complete = CopyOld(old, streams.newFile, length) == length;
      oldAt += length;
    }
    written += length;
    ++b;
  }
  if (!Flush(old, streams.newFile)) complete = false;
#ifndef TRZ_SMALL_CODE
  FarGather::Release(gather);
#endif
  if (!Place(old)) complete = false;
  Report(progress, kProgressEnd);
  return complete;
}
