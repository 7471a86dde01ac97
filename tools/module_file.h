// Turning chosen blocks into a module's bytes, and checking a written
// module with the installer's own decoder.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "common/module_writer.h"

using ByteVector = std::vector<uint8_t>;

// What a module says besides its blocks.
struct ModuleRequest {
  std::string producer;
  std::string oldName;
  std::string newName;
  std::string comment;
  std::string password;  // empty: none
  bool scramble = false;  // flag bit 7
  bool coded = false;     // a coded (1.61) module; a 1.60 one otherwise
  uint8_t flagShift = 0;  // a coded module's flag shift; 0: the shortest
  int32_t accessTime = 0;
  int32_t modifyTime = 0;
};

// The CRC-32s of OLD and NEW, when they were taken beforehand.
struct InputCrcs {
  uint32_t oldCrc, newCrc;
};

// Encodes the whole module into `out`, with the CRC-32s `crcs` holds (or,
// when it is null, takes them), as 1.60 or, with request.coded, 1.61; a
// 1.60 body on up to `threads` threads. Returns kEncodeOk, or the fault
// EncodePatch, EncodeCodedPatch or WriteModule found.
EncodeResult AssembleModule(const ModuleRequest& request, const PatchInput& input,
                            const std::vector<PatchBlock>& blocks, ByteVector* out,
                            const InputCrcs* crcs = nullptr, unsigned threads = 1);

// Returns the bytes of coded stream and plain literals that `blocks` take
// at the flag shift AssembleModule chooses, and that shift in `flagShift`;
// UINT64_MAX when they do not encode.
uint64_t CodedBodyBytes(const PatchInput& input, const std::vector<PatchBlock>& blocks,
                        uint8_t* flagShift = nullptr);

// Decodes the module file at `modulePath` with the installer's decoder
// against the OLD file at `oldPath`, writing the result to `scratchPath`
// (deleted afterwards). Returns true when it equals `expected` byte for byte.
bool VerifyModule(const std::string& modulePath, const std::string& oldPath,
                  const std::string& password, const ByteVector& expected,
                  const std::string& scratchPath);
