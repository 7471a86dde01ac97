// DecodeCodedBlocks: the block program of a coded module, symbol by symbol
// through the context models. Copy blocks in a row move at once; Literal
// and Merge blocks go through a small buffer.
#include "installer/decode_coded.h"

#include "common/coded_model.h"

namespace {

uint8_t NextCodedByte(void* reader) {
  return static_cast<uint8_t>(static_cast<BitReader*>(reader)->ReadBits(8));
}

// The state of one decoding. The models live outside the stack: they take
// about 5 KB.
struct CodedDecoder {
  RangeDecoder& coder;
  CodedModel& model;
  const PatchStreams& streams;
  uint32_t oldPosition;  // where OLD is read next
  uint32_t pendingCopy;  // bytes of Copy blocks not yet moved

  bool Flush() {
    uint32_t length = pendingCopy;
    pendingCopy = 0;
    return length == 0 ||
           FileCopyBytes(streams.oldFile, streams.newFile, length) == length;
  }

  bool Seek() {
    uint32_t size = coder.DecodeTree(model.seekSize, kSeekSizeBits);
    if (size > kMaxSeekSize) return false;
    uint32_t magnitude = 0;
    bool back = false;
    if (size > 0) {
      back = coder.DecodeBit(model.seekSign) != 0;
      magnitude = (1u << (size - 1)) | coder.DecodeDirect(static_cast<int>(size - 1));
    }
    oldPosition = SeekTarget(oldPosition, magnitude, back);
    return FileSeek(streams.oldFile, oldPosition);
  }

  // Writes a Literal block (`merge` false) or a Merge block. A Merge may
  // meet OLD's end inside it: the bytes past it count as 0 and must have
  // flag 0.
  bool BytesBlock(uint32_t length, bool merge) {
    uint32_t mode = kMergeLiterals;
    if (merge) {
      mode = coder.DecodeBit(&model.mode[model.lastMode]);
      model.lastMode = static_cast<uint8_t>(mode);
    }
    uint8_t buffer[kStandardBlockSize];
    for (uint32_t done = 0; done < length;) {
      uint32_t piece = length - done < sizeof buffer ? length - done : sizeof buffer;
      uint32_t got = merge ? FileRead(streams.oldFile, buffer, piece) : 0;
      oldPosition += got;
      for (uint32_t i = got; i < piece; ++i) buffer[i] = 0;
      for (uint32_t i = 0; i < piece; ++i) {
        Prob* differences = DifferenceTree(&model);
        if (merge) {
          uint32_t same = coder.DecodeBit(FlagProb(&model));
          PushFlag(&model, same);
          if (same && i >= got) return false;
          if (same) continue;
        }
        if (mode == kMergeDifferences) {
          buffer[i] = static_cast<uint8_t>(buffer[i] + coder.DecodeTree(differences, 8));
        } else {
          buffer[i] = static_cast<uint8_t>(coder.DecodeTree(LiteralTree(&model), 8));
          model.lastLiteral = buffer[i];
        }
      }
      if (FileWrite(streams.newFile, buffer, piece) != piece) return false;
      done += piece;
    }
    return true;
  }
};

CodedModel gModel;

}  // namespace

bool DecodeCodedBlocks(const ModuleHeader& header, BitReader& bits, uint32_t interval,
                       const PatchStreams& streams, const ProgressSink& progress) {
  RangeDecoder coder;
  coder.Start(NextCodedByte, &bits);
  InitCodedModel(&gModel);
  CodedDecoder d = {coder, gModel, streams, 0, 0};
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
    uint32_t kind = coder.DecodeTree(gModel.kind[gModel.lastKind], 2);
    gModel.lastKind = static_cast<uint8_t>(kind);
    if (kind == kCopy) {
      d.pendingCopy += length;
      d.oldPosition += length;
    } else {
      complete = d.Flush() && (kind != kSeekCopy || d.Seek());
      if (complete && kind == kSeekCopy) {
        d.pendingCopy = length;
        d.oldPosition += length;
      } else if (complete) {
        complete = d.BytesBlock(length, kind == kMerge);
      }
    }
    complete = complete && !bits.exhausted() && !Interrupted();
    written += length;
  }
  return complete && d.Flush();
}
