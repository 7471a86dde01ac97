// AssembleModule: header fields, texts and the two streams, measured first
// so that the buffers are exact.
#include "tools/module_file.h"

#include "common/coded_writer.h"
#include "common/crc32.h"
#include "common/module_format.h"
#include "tools/parallel.h"

namespace {

// The flag models' shifts tried: the whole byte before for large modules,
// fewer contexts that learn sooner for small ones.
const uint8_t kFlagShifts[] = {2, 3, 5, 7};

// Encodes the coded stream into `stream` and the plain literals into
// `literals`, measuring them first at each of kFlagShifts (side by side)
// to keep the shortest.
EncodeResult EncodeCoded(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                         uint8_t key, ByteVector* stream, ByteVector* literals) {
  const size_t kShifts = sizeof kFlagShifts;
  uint32_t count = static_cast<uint32_t>(blocks.size());
  EncodeResult results[kShifts];
  uint32_t lengths[kShifts], literalLengths[kShifts];
  ParallelFor(kShifts, kShifts, [&](size_t k) {
    RangeEncoder measure(nullptr, 0, key);
    ByteWriter measureLiterals(nullptr, 0);
    results[k] = EncodeCodedPatch(input, blocks.data(), count, kFlagShifts[k], &measure,
                                  &measureLiterals);
    lengths[k] = measure.Finish();
    literalLengths[k] = measureLiterals.length();
  });
  uint64_t best = UINT64_MAX;
  uint8_t shift = 0;
  uint32_t streamLength = 0, literalLength = 0;
  for (size_t k = 0; k < kShifts; ++k) {
    if (results[k] != kEncodeOk) return results[k];
    if (uint64_t{lengths[k]} + literalLengths[k] < best) {
      best = uint64_t{lengths[k]} + literalLengths[k];
      shift = kFlagShifts[k];
      streamLength = lengths[k];
      literalLength = literalLengths[k];
    }
  }
  stream->assign(streamLength, 0);
  literals->assign(literalLength, 0);
  RangeEncoder coder(stream->data(), static_cast<uint32_t>(stream->size()), key);
  ByteWriter literalWriter(literals->data(), static_cast<uint32_t>(literals->size()));
  EncodeResult result =
      EncodeCodedPatch(input, blocks.data(), count, shift, &coder, &literalWriter);
  coder.Finish();
  return result == kEncodeOk && coder.overflowed() ? kEncodeOverflow : result;
}

}  // namespace

EncodeResult AssembleModule(const ModuleRequest& request, const PatchInput& input,
                            const std::vector<PatchBlock>& blocks, ByteVector* out,
                            const InputCrcs* crcs) {
  uint32_t count = static_cast<uint32_t>(blocks.size());
  uint8_t flags = request.scramble ? kFlagAltKey : 0;
  uint8_t key = ModuleKeyByte(request.password.c_str(), flags);
  ByteVector bitStream, literals;
  if (request.coded) {
    EncodeResult result = EncodeCoded(input, blocks, key, &bitStream, &literals);
    if (result != kEncodeOk) return result;
  }
  BitWriter countBits(nullptr, 0, key);
  ByteWriter countLiterals(nullptr, 0);
  if (!request.coded) {
    EncodeResult result =
        EncodePatch(input, blocks.data(), count, &countBits, &countLiterals);
    if (result != kEncodeOk) return result;
    bitStream.resize(countBits.Finish());
    literals.resize(countLiterals.length());
    BitWriter bits(bitStream.data(), static_cast<uint32_t>(bitStream.size()), key);
    ByteWriter literalWriter(literals.data(), countLiterals.length());
    result = EncodePatch(input, blocks.data(), count, &bits, &literalWriter);
    bits.Finish();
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
