// DecodeCodedBlocks: the block program of a coded module, symbol by symbol
// through the context models. Copy blocks in a row move at once; Literal
// and Merge blocks go through a small buffer, plain Literal blocks move
// whole from the literal stream.
#include "installer/decode_coded.h"

#include "common/coded_model.h"

namespace {

// One decoding's coder and models, outside the stack (the models take
// about 5 KB); on DOS, globals also make the shortest code.
RangeDecoder gCoder;
CodedModel gModel;

uint8_t NextCodedByte(void* reader) {
  return static_cast<uint8_t>(static_cast<BitReader*>(reader)->ReadBits(8));
}

// Moves OLD's read position as a SeekCopy says. Returns false for a bit
// count above 32 or a seek that fails.
bool Seek(PlatformFile* oldFile, uint32_t* oldPosition) {
  uint32_t size = gCoder.DecodeTree(gModel.seekSize, kSeekSizeBits);
  if (size > kMaxSeekSize) return false;
  uint32_t magnitude = 0;
  bool back = false;
  if (size > 0) {
    back = gCoder.DecodeBit(gModel.seekSign) != 0;
    magnitude = (1u << (size - 1)) | gCoder.DecodeDirect(static_cast<int>(size - 1));
  }
  *oldPosition = SeekTarget(*oldPosition, magnitude, back);
  return FileSeek(oldFile, *oldPosition);
}

// Writes a coded Literal block (`merge` false) or a Merge block. A Merge
// may meet OLD's end inside it: the bytes past it count as 0 and must have
// flag 0. Returns false on any fault.
bool BytesBlock(uint32_t length, bool merge, const PatchStreams& streams,
                uint32_t* oldPosition) {
  uint32_t mode = kMergeLiterals;
  if (merge) {
    mode = gCoder.DecodeBit(&gModel.mode[gModel.lastMode]);
    gModel.lastMode = static_cast<uint8_t>(mode);
  }
  uint8_t buffer[kStandardBlockSize];
  uint8_t before = 0;  // the NEW byte before, in this block
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = length - done < sizeof buffer ? length - done : sizeof buffer;
    uint32_t got = merge ? FileRead(streams.oldFile, buffer, piece) : 0;
    *oldPosition += got;
    for (uint32_t i = got; i < piece; ++i) buffer[i] = 0;
    for (uint32_t i = 0; i < piece; ++i) {
      Prob* differences = DifferenceTree(&gModel);
      if (merge) {
        uint32_t same = gCoder.DecodeBit(FlagProb(&gModel, before, buffer[i]));
        PushFlag(&gModel, same);
        if (same && i >= got) return false;
        if (same) {
          before = buffer[i];
          continue;
        }
      }
      if (mode == kMergeDifferences) {
        gModel.lastDifference = static_cast<uint8_t>(gCoder.DecodeTree(differences, 8));
        buffer[i] = static_cast<uint8_t>(buffer[i] + gModel.lastDifference);
      } else {
        buffer[i] = static_cast<uint8_t>(gCoder.DecodeTree(LiteralTree(&gModel), 8));
        gModel.lastLiteral = buffer[i];
      }
      before = buffer[i];
    }
    if (FileWrite(streams.newFile, buffer, piece) != piece) return false;
    done += piece;
  }
  return true;
}

// Returns the blocks of a run: a Copy or SeekCopy and the Copy blocks
// after it.
uint32_t Run(bool afterSeek) {
  uint32_t below = gCoder.DecodeTree(gModel.run[afterSeek ? 1 : 0], kRunSizeBits);
  uint32_t modelled = below < kRunModelledBits ? below : kRunModelledBits;
  uint32_t node = 1;
  for (uint32_t i = 0; i < modelled; ++i)
    node = (node << 1) | gCoder.DecodeBit(&gModel.runTop[below][node]);
  uint32_t rest = below - modelled;
  return (node << rest) | gCoder.DecodeDirect(static_cast<int>(rest));
}

}  // namespace

bool DecodeCodedBlocks(const ModuleHeader& header, BitReader& bits,
                       LiteralStream& literals, uint32_t interval,
                       const PatchStreams& streams, const ProgressSink& progress) {
  gCoder.Start(NextCodedByte, &bits);
  InitCodedModel(&gModel);
  gModel.flagShift =
      static_cast<uint8_t>(kMinFlagShift + gCoder.DecodeDirect(kFlagShiftBits));
  uint32_t oldPosition = 0;  // where OLD is read next
  uint32_t pendingCopy = 0;  // bytes of Copy blocks not yet moved
  bool complete = true;
  uint32_t written = 0;
  for (uint32_t b = 0; complete && b < header.blockCount; ++b) {
    uint32_t left = header.newFileSize - written;
    if (left == 0) {
      // The blocks after NEW is complete write nothing and are not coded;
      // the bar still shows their marks.
      MarkBlocks(progress, b, header.blockCount - 1, interval);
      break;
    }
    if (b % interval == 0) Report(progress, kProgressStep);
    uint32_t length = left > header.blockSize ? header.blockSize : left;
    uint32_t kind = gCoder.DecodeTree(KindTree(&gModel), 2);
    PushKind(&gModel, kind);
    if (kind == kCopy || kind == kSeekCopy) {
      if (kind == kSeekCopy) {
        complete = FileCopyBytes(streams.oldFile, streams.newFile, pendingCopy) == pendingCopy &&
                   Seek(streams.oldFile, &oldPosition);
        pendingCopy = 0;
      }
      // The run's blocks must all write something (none can at block size 0).
      uint32_t run = Run(kind == kSeekCopy);
      uint32_t blocksLeft = header.blockSize == 0 ? 0 : (left - 1) / header.blockSize + 1;
      if (run > blocksLeft || b + run > header.blockCount) return false;
      if (run > 1) PushKind(&gModel, kCopy);
      MarkBlocks(progress, b + 1, b + run - 1, interval);
      b += run - 1;
      if (run == blocksLeft) length = left;
      else length = run * header.blockSize;
      pendingCopy += length;
      oldPosition += length;
    } else {
      complete = FileCopyBytes(streams.oldFile, streams.newFile, pendingCopy) == pendingCopy;
      pendingCopy = 0;
      uint32_t raw = 0;
      if (kind == kLiteral) {
        raw = gCoder.DecodeBit(&gModel.raw[gModel.lastRaw]);
        gModel.lastRaw = static_cast<uint8_t>(raw);
      }
      if (complete && raw)
        complete = literals.CopyTo(streams.newFile, length);
      else if (complete)
        complete = BytesBlock(length, kind == kMerge, streams, &oldPosition);
    }
    written += length;
    complete = complete && !bits.exhausted() && !Interrupted();
  }
  return complete &&
         FileCopyBytes(streams.oldFile, streams.newFile, pendingCopy) == pendingCopy;
}
