// DecodeCodedPatch: the block program of a coded module, symbol by symbol
// through the context models. Copy blocks in a row move at once; Literal
// and Merge blocks go through a small buffer.
#include "installer/decode_coded.h"

#include "common/coded_model.h"
#include "installer/bit_reader.h"

namespace {

uint8_t NextCodedByte(void* reader) {
  return static_cast<uint8_t>(static_cast<BitReader*>(reader)->ReadBits(8));
}

void Report(const ProgressSink& sink, ProgressEvent event) {
  if (sink.report) sink.report(sink.context, event);
}

// Draws the marks of blocks `first` to `last`: one for each block whose
// number is a multiple of `interval`.
void MarkBlocks(const ProgressSink& sink, uint32_t first, uint32_t last,
                uint32_t interval) {
  uint32_t before = first == 0 ? 0 : (first - 1) / interval + 1;
  for (uint32_t marks = last / interval + 1 - before; marks > 0; --marks)
    Report(sink, kProgressStep);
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

  uint8_t Literal() {
    uint8_t byte = static_cast<uint8_t>(coder.DecodeTree(LiteralTree(&model), 8));
    model.lastLiteral = byte;
    return byte;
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

  bool LiteralBlock(uint32_t length) {
    uint8_t buffer[kStandardBlockSize];
    for (uint32_t done = 0; done < length;) {
      uint32_t piece = length - done < sizeof buffer ? length - done : sizeof buffer;
      for (uint32_t i = 0; i < piece; ++i) buffer[i] = Literal();
      if (FileWrite(streams.newFile, buffer, piece) != piece) return false;
      done += piece;
    }
    return true;
  }

  // OLD may end inside the block: the bytes past it count as 0 and must
  // have flag 0.
  bool MergeBlock(uint32_t length) {
    uint32_t mode = coder.DecodeBit(&model.mode[model.lastMode]);
    model.lastMode = static_cast<uint8_t>(mode);
    uint8_t buffer[kStandardBlockSize];
    for (uint32_t done = 0; done < length;) {
      uint32_t piece = length - done < sizeof buffer ? length - done : sizeof buffer;
      uint32_t got = FileRead(streams.oldFile, buffer, piece);
      oldPosition += got;
      for (uint32_t i = got; i < piece; ++i) buffer[i] = 0;
      for (uint32_t i = 0; i < piece; ++i) {
        uint32_t same = coder.DecodeBit(FlagProb(&model));
        Prob* differences = DifferenceTree(&model);
        PushFlag(&model, same);
        if (same) {
          if (i >= got) return false;
        } else if (mode == kMergeDifferences) {
          buffer[i] = static_cast<uint8_t>(buffer[i] + coder.DecodeTree(differences, 8));
        } else {
          buffer[i] = Literal();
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

bool DecodeCodedPatch(const ModuleHeader& header, uint32_t moduleOffset,
                      uint8_t key, int32_t progressSteps,
                      const PatchStreams& streams, const ProgressSink& progress) {
  uint32_t bodyStart = moduleOffset + ModuleBodyOffset(header);
  bool bitsPlaced = bodyStart >= moduleOffset && FileSeek(streams.bits, bodyStart);
  BitReader bits(streams.bits, bitsPlaced ? header.bitStreamLength : 0, key);
  RangeDecoder coder(NextCodedByte, &bits);
  InitCodedModel(&gModel);
  CodedDecoder d = {coder, gModel, streams, 0, 0};

  Report(progress, kProgressBegin);
  uint32_t steps = progressSteps != 0 ? static_cast<uint32_t>(progressSteps) : 1;
  uint32_t interval = (header.blockCount - 1) / steps;
  if (interval == 0) interval = 1;
  bool complete = FileSeek(streams.oldFile, 0);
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
      } else if (complete && kind == kLiteral) {
        complete = d.LiteralBlock(length);
      } else if (complete) {
        complete = d.MergeBlock(length);
      }
    }
    complete = complete && !bits.exhausted() && !Interrupted();
    written += length;
  }
  complete = complete && d.Flush();
  Report(progress, kProgressEnd);
  return complete;
}
