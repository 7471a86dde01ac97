// AssembleModule: header fields, texts and the two streams, measured first
// so that the buffers are exact.
#include "tools/module_file.h"

#include "common/crc32.h"
#include "common/module_format.h"

EncodeResult AssembleModule(const ModuleRequest& request, const PatchInput& input,
                            const std::vector<PatchBlock>& blocks, ByteVector* out,
                            const InputCrcs* crcs) {
  uint32_t count = static_cast<uint32_t>(blocks.size());
  uint8_t flags = request.scramble ? kFlagAltKey : 0;
  uint8_t key = ModuleKeyByte(request.password.c_str(), flags);
  BitWriter countBits(nullptr, 0, key);
  ByteWriter countLiterals(nullptr, 0);
  EncodeResult result = EncodePatch(input, blocks.data(), count, &countBits, &countLiterals);
  if (result != kEncodeOk) return result;
  uint32_t bitLength = countBits.Finish();
  ByteVector bitStream(bitLength), literals(countLiterals.length());
  BitWriter bits(bitStream.data(), bitLength, key);
  ByteWriter literalWriter(literals.data(), countLiterals.length());
  result = EncodePatch(input, blocks.data(), count, &bits, &literalWriter);
  bits.Finish();
  if (result != kEncodeOk) return result;

  ModuleHeader header;
  InitModuleHeader(&header);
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
  out->assign(ModuleLength(texts, bitLength, countLiterals.length()), 0);
  return WriteModule(&header, texts, bitStream.data(), bitLength, literals.data(),
                     countLiterals.length(), out->data(),
                     static_cast<uint32_t>(out->size()));
}
