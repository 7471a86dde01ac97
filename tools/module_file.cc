// AssembleModule: header fields, texts and the two streams (a coded one
// written side by side at each flag shift a sample does not rule out, the
// shortest kept; a plain one in parts on the threads).
#include "tools/module_file.h"

#include <algorithm>
#include <memory>

#include "common/coded_writer.h"
#include "common/crc32.h"
#include "common/module_format.h"
#include "tools/mismatch_count.h"
#include "tools/parallel.h"

namespace {

// The flag models' shifts tried: the whole byte before for large modules,
// fewer contexts that learn sooner for small ones.
const uint8_t kFlagShifts[] = {2, 3, 5, 7};

// The lengths of a coded body at one flag shift.
struct CodedLengths {
  EncodeResult result = kEncodeOk;
  bool written = true;  // false: left out by its sample
  uint32_t stream = 0, literals = 0;
  uint64_t bytes() const { return uint64_t{stream} + literals; }
};

// Encodes `blocks` at `shift` into `stream` and `literals` (null: counts
// alone) and returns the lengths, which count on past a full buffer.
CodedLengths WriteCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                        uint8_t shift, uint8_t key, uint8_t* stream, uint32_t streamRoom,
                        uint8_t* literals, uint32_t literalRoom) {
  CodedLengths out;
  RangeEncoder coder(stream, streamRoom, key);
  ByteWriter literalWriter(literals, literalRoom);
  out.result = EncodeCodedPatch(input, blocks.data(), static_cast<uint32_t>(blocks.size()),
                                shift, &coder, &literalWriter);
  out.stream = coder.Finish();
  out.literals = literalWriter.length();
  if (out.result == kEncodeOverflow) out.result = kEncodeOk;  // told by the lengths
  return out;
}

// From this size of NEW on, a shift other than kFlagShifts[0] is written
// in full only where the first 1/kSampleShare of the blocks codes at most
// 1/kSampleMargin longer at it. Large modules learn from the whole byte
// before: on the measured pairs the samples kept every shift that codes
// shortest, and the passes they left out were 3/4 of the writer's time.
const uint32_t kSampledBytes = 8u << 20;
const uint32_t kSampleShare = 8;
const uint64_t kSampleMargin = 256;

// Sets written[k] to whether `blocks` are to be written in full at
// kFlagShifts[k], the samples coded side by side.
void ChooseWritten(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                   bool* written) {
  const size_t kShifts = sizeof kFlagShifts;
  for (size_t k = 0; k < kShifts; ++k) written[k] = true;
  if (input.newSize < kSampledBytes) return;
  const uint32_t count = input.newSize / input.blockSize / kSampleShare;
  if (count > blocks.size()) return;
  PatchInput head = input;
  head.newSize = count * input.blockSize;
  uint64_t bytes[kShifts];
  ParallelFor(kShifts, kShifts, [&](size_t k) {
    RangeEncoder coder(nullptr, 0, 0);
    ByteWriter literals(nullptr, 0);
    const EncodeResult result =
        EncodeCodedPatch(head, blocks.data(), count, kFlagShifts[k], &coder, &literals);
    bytes[k] = result == kEncodeOk ? uint64_t{coder.Finish()} + literals.length() : UINT64_MAX;
  });
  if (bytes[0] == UINT64_MAX) return;  // the full passes tell the fault
  for (size_t k = 1; k < kShifts; ++k)
    written[k] = bytes[k] * kSampleMargin <= bytes[0] * (kSampleMargin + 1);
}

// Returns the index of the shortest of `lengths`, or of the first fault.
size_t Shortest(const CodedLengths* lengths, size_t count) {
  size_t best = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!lengths[k].written) continue;
    if (lengths[k].result != kEncodeOk) return k;
    if (lengths[k].bytes() < lengths[best].bytes()) best = k;
  }
  return best;
}

// Returns the lengths at the shortest of kFlagShifts (those ChooseWritten
// leaves in, measured side by side) and that shift in `shift`, or the
// first fault.
CodedLengths ShortestCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                           uint8_t* shift) {
  const size_t kShifts = sizeof kFlagShifts;
  CodedLengths lengths[kShifts];
  bool written[kShifts];
  ChooseWritten(input, blocks, written);
  ParallelFor(kShifts, kShifts, [&](size_t k) {
    lengths[k].written = written[k];
    if (written[k])
      lengths[k] = WriteCoded(input, blocks, kFlagShifts[k], 0, nullptr, 0, nullptr, 0);
  });
  const size_t best = Shortest(lengths, kShifts);
  *shift = kFlagShifts[best];
  return lengths[best];
}

// Encodes the coded stream into `stream` and the plain literals into
// `literals` at flag shift `shift`, or at the shortest of kFlagShifts
// (those ChooseWritten leaves in, side by side) where it is 0. Each shift
// writes its stream into room as long as NEW and an eighth, whose pages
// are taken only as they are written; the shift changes only the flags'
// contexts, so the first alone keeps the literals, which every shift
// writes alike. A shift whose stream is longer, or whose literals are not
// the first's, is written again.
EncodeResult EncodeCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                         uint8_t key, uint8_t shift, ByteVector* stream,
                         ByteVector* literals) {
  const uint8_t* shifts = shift ? &shift : kFlagShifts;
  const size_t count = shift ? 1 : sizeof kFlagShifts;
  const uint32_t streamRoom = static_cast<uint32_t>(
      std::min<uint64_t>(UINT32_MAX, input.newSize + input.newSize / 8 + 4096));
  std::unique_ptr<uint8_t[]> streams[sizeof kFlagShifts];
  std::unique_ptr<uint8_t[]> plain(new uint8_t[input.newSize + 1]);
  CodedLengths lengths[sizeof kFlagShifts];
  bool written[sizeof kFlagShifts] = {true, true, true, true};
  if (count > 1) ChooseWritten(input, blocks, written);
  ParallelFor(count, static_cast<unsigned>(count), [&](size_t k) {
    lengths[k].written = written[k];
    if (!written[k]) return;
    streams[k].reset(new uint8_t[streamRoom]);
    lengths[k] = WriteCoded(input, blocks, shifts[k], key, streams[k].get(), streamRoom,
                            k == 0 ? plain.get() : nullptr, k == 0 ? input.newSize + 1 : 0);
  });
  const size_t best = Shortest(lengths, count);
  const CodedLengths& chosen = lengths[best];
  if (chosen.result != kEncodeOk) return chosen.result;
  if (chosen.stream <= streamRoom && chosen.literals == lengths[0].literals) {
    stream->assign(streams[best].get(), streams[best].get() + chosen.stream);
    literals->assign(plain.get(), plain.get() + chosen.literals);
    return kEncodeOk;
  }
  for (size_t k = 0; k < count; ++k) streams[k].reset();
  plain.reset();
  stream->assign(chosen.stream, 0);
  literals->assign(chosen.literals, 0);
  CodedLengths again = WriteCoded(input, blocks, shifts[best], key, stream->data(),
                                  chosen.stream, literals->data(), chosen.literals);
  if (again.result != kEncodeOk) return again.result;
  return again.stream == chosen.stream && again.literals == chosen.literals ? kEncodeOk
                                                                           : kEncodeOverflow;
}

// Parts a 1.60 body is encoded in per thread, so that an uneven part
// holds up the others less; each of at least kPartBytes of NEW, so that
// small modules start no threads.
const unsigned kPartsPerThread = 4;
const uint32_t kPartBytes = 1u << 20;

// Where one part of a 1.60 body begins: its first block, the decoder's
// state there, and the offsets of its bytes in the two streams.
struct PlainPart {
  uint32_t block;
  PatchCursor at;
  uint32_t bitByte, literalByte;
};

// Returns the literal bytes `block` takes when the decoder stands at `at`.
uint32_t BlockLiterals(const PatchInput& in, const PatchBlock& block, const PatchCursor& at) {
  const uint32_t len = PatchBlockLength(in, at);
  if (block.kind == kLiteral) return len;
  if (block.kind != kMerge) return 0;
  const uint32_t there =
      at.oldPosition < in.oldSize ? std::min(len, in.oldSize - at.oldPosition) : 0;
  return len - there +
         (there ? CountMismatches(in.oldData + at.oldPosition, in.newData + at.written, there)
                : 0);
}

// Encodes a 1.60 body into `bits` and `literals` on up to `threads`
// threads: the blocks cut into parts where the bit stream reaches a byte
// boundary (a block's bits do not depend on the data), the streams' lengths
// counted before each part, then each part written at its own offsets.
EncodeResult EncodePlain(const PatchInput& in, const std::vector<PatchBlock>& blocks,
                         uint8_t key, unsigned threads, ByteVector* bits,
                         ByteVector* literals) {
  const uint32_t count = static_cast<uint32_t>(blocks.size());
  const uint64_t wanted = std::max<uint64_t>(
      1, std::min<uint64_t>(uint64_t{threads} * kPartsPerThread, in.newSize / kPartBytes));
  std::vector<PlainPart> parts;
  PatchCursor at = {0, 0};
  uint64_t bitsBefore = 0, literalsBefore = 0;
  for (uint32_t b = 0; b < count; ++b) {
    const bool due = parts.empty() || b * wanted >= parts.size() * uint64_t{count};
    if (due && bitsBefore % 8 == 0)
      parts.push_back({b, at, static_cast<uint32_t>(bitsBefore / 8),
                       static_cast<uint32_t>(literalsBefore)});
    const uint32_t len = PatchBlockLength(in, at);
    bitsBefore += 2 + (blocks[b].kind == kSeekCopy ? 24 : 0) +
                  (blocks[b].kind == kMerge ? len : 0);
    literalsBefore += BlockLiterals(in, blocks[b], at);
    AdvancePatchCursor(in, blocks[b], &at);
  }
  // Faults in the blocks come first, as EncodePatch finds them.
  const bool tooFew = at.written != in.newSize;
  if (bitsBefore > 8ull * UINT32_MAX || literalsBefore > UINT32_MAX) return kEncodeOverflow;
  if (parts.empty()) parts.push_back({0, at, 0, 0});
  bits->assign(static_cast<size_t>((bitsBefore + 7) / 8), 0);
  literals->assign(static_cast<size_t>(literalsBefore), 0);
  std::vector<EncodeResult> results(parts.size(), kEncodeOk);
  ParallelFor(parts.size(), threads, [&](size_t k) {
    const bool last = k + 1 == parts.size();
    const uint32_t end = last ? count : parts[k + 1].block;
    const uint32_t bitBytes =
        (last ? static_cast<uint32_t>(bits->size()) : parts[k + 1].bitByte) - parts[k].bitByte;
    const uint32_t literalBytes =
        (last ? static_cast<uint32_t>(literals->size()) : parts[k + 1].literalByte) -
        parts[k].literalByte;
    BitWriter bitWriter(bits->data() + parts[k].bitByte, bitBytes, key);
    ByteWriter literalWriter(literals->data() + parts[k].literalByte, literalBytes);
    PatchCursor cursor = parts[k].at;
    results[k] = EncodePatchPart(in, blocks.data() + parts[k].block, end - parts[k].block,
                                 &cursor, &bitWriter, &literalWriter);
    // The counts above and the encoder agree to the byte.
    if (results[k] == kEncodeOk &&
        (bitWriter.Finish() != bitBytes || bitWriter.overflowed() ||
         literalWriter.length() != literalBytes || literalWriter.overflowed()))
      results[k] = kEncodeOverflow;
  });
  for (EncodeResult r : results)
    if (r != kEncodeOk) return r;
  return tooFew ? kEncodeTooFewBlocks : kEncodeOk;
}

}  // namespace

uint64_t CodedBodyBytes(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                        uint8_t* flagShift) {
  uint8_t shift = 0;
  CodedLengths lengths = ShortestCoded(input, blocks, &shift);
  if (lengths.result != kEncodeOk) return UINT64_MAX;
  if (flagShift) *flagShift = shift;
  return lengths.bytes();
}

EncodeResult AssembleModule(const ModuleRequest& request, const PatchInput& input,
                            const std::vector<PatchBlock>& blocks, ByteVector* out,
                            const InputCrcs* crcs, unsigned threads) {
  uint32_t count = static_cast<uint32_t>(blocks.size());
  uint8_t flags = request.scramble ? kFlagAltKey : 0;
  uint8_t key = ModuleKeyByte(request.password.c_str(), flags);
  ByteVector bitStream, literals;
  if (request.coded) {
    EncodeResult result =
        EncodeCoded(input, blocks, key, request.flagShift, &bitStream, &literals);
    if (result != kEncodeOk) return result;
  }
  if (!request.coded) {
    EncodeResult result = EncodePlain(input, blocks, key, threads, &bitStream, &literals);
    if (result != kEncodeOk) return result;
  }
  uint32_t bitLength = static_cast<uint32_t>(bitStream.size());
  uint32_t literalLength = static_cast<uint32_t>(literals.size());

  ModuleHeader header;
  InitModuleHeader(&header);
  if (request.coded) SetCodedVersion(&header);
  header.oldCrc = crcs ? crcs->oldCrc : Crc32Buffer(input.oldData, input.oldSize, 0);
  header.newCrc = crcs ? crcs->newCrc : Crc32Buffer(input.newData, input.newSize, 0);
  header.accessTime = request.accessTime;
  header.modifyTime = request.modifyTime;
  header.blockSize = input.blockSize;
  header.newFileSize = input.newSize;
  header.blockCount = count;
  header.passwordCrc = StringCrc32(request.password.c_str());
  header.flags = flags;
  ModuleTexts texts = {request.producer.c_str(), request.oldName.c_str(),
                       request.newName.c_str(), request.comment.c_str()};
  out->assign(ModuleLength(texts, bitLength, literalLength), 0);
  return WriteModule(&header, texts, bitStream.data(), bitLength, literals.data(),
                     literalLength, out->data(), static_cast<uint32_t>(out->size()));
}
