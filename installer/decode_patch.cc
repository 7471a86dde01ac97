// DecodePatch: rebuilds the NEW file block by block from OLD bytes and the
// literal stream, as the bit stream directs. Copy, SeekCopy and Literal
// blocks move whole between streams, a run of Copy or of Literal blocks at
// once; Merge blocks go through a small buffer, their flags taken many at a
// time.
#include "installer/decode_patch.h"

#include "installer/bit_reader.h"
#include "installer/decode_coded.h"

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

// Returns the number of bits set in `x` (below 2^16).
uint32_t CountBits(uint32_t x) {
  x -= (x >> 1) & 0x5555u;
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Writes a Merge block of `length` bytes: OLD bytes where the flag is 1,
// literals where it is 0. OLD may end inside the block; only a flag 1 for
// a byte it does not have fails. Returns false on any fault.
bool MergeBlock(uint32_t length, BitReader& bits, LiteralStream& literals,
                const PatchStreams& streams) {
  uint8_t buffer[kStandardBlockSize];
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = length - done < sizeof buffer ? length - done : sizeof buffer;
    uint32_t got = FileRead(streams.oldFile, buffer, piece);
    for (uint32_t i = 0; i < piece; i += kFlagGroup) {
      int group = piece - i < kFlagGroup ? static_cast<int>(piece - i) : kFlagGroup;
      uint32_t flags = bits.ReadBits(group);
      uint32_t zeros = ~flags & ((1u << group) - 1u);
      if (zeros != 0) {
        uint8_t fresh[kFlagGroup];
        if (!literals.Read(fresh, CountBits(zeros))) return false;
        for (uint8_t* literal = fresh; zeros != 0; zeros &= zeros - 1u)
          buffer[i + static_cast<uint32_t>(__builtin_ctz(zeros))] = *literal++;
      }
      // OLD must hold every byte flagged 1.
      if (i + group > got && (flags >> (got > i ? got - i : 0)) != 0) return false;
    }
    if (bits.exhausted() || FileWrite(streams.newFile, buffer, piece) != piece)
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
  for (uint32_t b = 0; complete && !coded && b < header.blockCount;) {
    uint32_t left = header.newFileSize - written;
    if (left == 0) {
      // The remaining blocks write nothing, so their bits need not be
      // there; the bar still shows their marks.
      MarkBlocks(progress, b, header.blockCount - 1, interval);
      break;
    }
    // Copy blocks, or Literal blocks, in a row that each fill a whole block
    // move at once.
    uint32_t most = header.blockSize == 0 ? 0 : left / header.blockSize;
    if (most > header.blockCount - b) most = header.blockCount - b;
    uint32_t run = bits.SkipPairs(most, false);
    bool fromOld = run > 0;
    if (!fromOld) run = bits.SkipPairs(most, true);
    if (run > 0) {
      uint32_t length = run * header.blockSize;
      uint32_t copied = Interrupted() ? 0
          : fromOld ? FileCopyBytes(streams.oldFile, streams.newFile, length)
                    : literals.CopyRun(streams.newFile, length);
      complete = copied == length;
      // The marks are those of the blocks begun, the one that failed too.
      uint32_t begun = complete ? run : copied / header.blockSize + 1;
      MarkBlocks(progress, b, b + begun - 1, interval);
      written += length;
      b += run;
      continue;
    }
    if (b % interval == 0) Report(progress, kProgressStep);
    uint32_t length = left > header.blockSize ? header.blockSize : left;
    // The first bit read is the kind's high bit.
    uint32_t pair = bits.ReadBits(2);
    uint8_t kind = static_cast<uint8_t>(((pair & 1u) << 1) | (pair >> 1));
    if (kind == kSeekCopy) {
      uint32_t offset = bits.ReadBits(24);
      complete = !bits.exhausted() && FileSeek(streams.oldFile, offset);
    }
    complete = complete && !bits.exhausted() && !Interrupted();
    if (!complete) break;
    if (kind == kLiteral) {
      complete = literals.CopyTo(streams.newFile, length);
    } else if (kind == kMerge) {
      complete = MergeBlock(length, bits, literals, streams);
    } else {
      complete = FileCopyBytes(streams.oldFile, streams.newFile, length) == length;
    }
    written += length;
    ++b;
  }
  Report(progress, kProgressEnd);
  return complete;
}
