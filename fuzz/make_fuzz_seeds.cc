// Writes the fuzz targets' seed corpus: a few tiny packages, modules and
// file pairs made with the encoder, one folder per target under the
// folder given as the only argument.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/package_layout.h"
#include "tools/block_search.h"
#include "tools/module_file.h"
#include "tests/package_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Returns a module that turns `old` into `news`, encoded as trzdiff does.
Bytes ModuleOf(const Bytes& old, const Bytes& news, const std::string& password,
               bool coded = false) {
  uint32_t size = static_cast<uint32_t>(old.size());
  OldIndex index(old.data(), size, size == 0 ? 0 : size - 1);
  PatchInput input = {old.data(), size, news.data(),
                      static_cast<uint32_t>(news.size()), 1};
  // The search settles the block size together with the blocks, so the size must go back into the
  // input before AssembleModule gets both.
  BlockChoice choice = SearchBlocks(input, index, SearchSettings());
  input.blockSize = choice.blockSize;
  ModuleRequest request;
  request.producer = "seed";
  request.oldName = "APP.EXE";
  request.newName = "APP.EXE";
  request.comment = password.empty() ? "" : "protected";
  request.password = password;
  request.coded = coded;
  // A fixed time keeps the seeds independent of the clock.
  request.accessTime = request.modifyTime = 1000000000;
  Bytes module;
  if (AssembleModule(request, input, choice.blocks, &module) != kEncodeOk) {
    fprintf(stderr, "a seed module does not encode\n");
    exit(1);
  }
  return module;
}

Bytes PackageOf(const std::vector<Bytes>& modules) {
  return PackageBytes(Text("stub"), modules);
}

// Returns the input of the install and round trip targets: two control
// bytes, OLD's length, OLD and `rest`.
Bytes Framed(uint8_t first, uint8_t second, const Bytes& old, const Bytes& rest) {
  // The length goes low byte first, as install_fuzz reads it: 300 bytes give 0x2C, 0x01. Only 16
  // bits are kept, so OLD must stay below 65536 bytes.
  Bytes input = {first, second, static_cast<uint8_t>(old.size()),
                 static_cast<uint8_t>(old.size() >> 8)};
  input.insert(input.end(), old.begin(), old.end());
  input.insert(input.end(), rest.begin(), rest.end());
  return input;
}

void Write(const std::string& folder, const std::string& name, const Bytes& data) {
  // The result is not looked at, since the folder exists from the second seed on. A folder that
  // could not be made shows up below, when the stream fails to open.
  mkdir(folder.c_str(), 0777);
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size()));
  if (!out) {
    fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
    return 1;
  }
  const std::string root = argv[1];
  // mkdir makes one level only, so the root must exist before Write makes the target folders in
  // it.
  mkdir(root.c_str(), 0777);
  const Bytes old = Text("The quick brown fox jumps over the lazy dog. 0123456789");
  const Bytes news = Text("The quick red fox jumped over the lazy dogs. 0123456789!!");
  Bytes binary;
  // The i / 13 term keeps the bytes from repeating every 256: entry 0 is 0, entry 256 is 19.
  for (int i = 0; i < 300; ++i) binary.push_back(static_cast<uint8_t>(i * 7 + i / 13));
  Bytes binaryNew = binary;
  // NEW differs from OLD in both ways a patch must handle: seven single bytes changed in place
  // (20, 61, up to 266), then 30 bytes from OLD's start inserted at 100, which moves everything
  // after them and makes 330 bytes.
  for (size_t i = 20; i < binaryNew.size(); i += 41) binaryNew[i] ^= 0x20;
  binaryNew.insert(binaryNew.begin() + 100, binary.begin(), binary.begin() + 30);
  const Bytes text = ModuleOf(old, news, "");
  const Bytes locked = ModuleOf(old, news, "secret");
  const Bytes moved = ModuleOf(binary, binaryNew, "");
  const Bytes coded = ModuleOf(binary, binaryNew, "", true);
  const Bytes codedText = ModuleOf(old, news, "", true);

  const std::string listing = root + "/package_listing_fuzz";
  Write(listing, "one", PackageOf({text}));
  Write(listing, "two", PackageOf({moved, locked}));
  Bytes badCount = PackageOf({text});
  // The last byte belongs to the count entry. With one bit of it flipped, count and complement
  // disagree and DirectoryModuleCount returns 0.
  badCount[badCount.size() - 1] ^= 1;
  Write(listing, "bad_count", badCount);

  const std::string install = root + "/install_fuzz";
  // In 0x38 bits 3-5 are 7, so no call fails, and bit 2 is clear for an install in place; 0x3C
  // sets bit 2 for a new name.
  Write(install, "in_place", Framed(0x38, 0, old, text));
  Write(install, "new_name", Framed(0x3C, 0, binary, moved));
  // Control 0x08 selects call kind 1, and count byte 3 makes its fourth call fail, once only
  // because bit 6 is clear.
  Write(install, "write_fails", Framed(0x08, 3, binary, moved));
  // Bit 7 asks for a stop after 21 calls, the count byte plus one; the failure bits are then
  // ignored.
  Write(install, "stopped", Framed(0x80, 20, old, text));
  Write(install, "coded", Framed(0x3C, 0, binary, coded));
  Write(install, "coded_text", Framed(0x38, 0, old, codedText));

  const std::string candidate = root + "/candidate_fuzz";
  Write(candidate, "module", text);
  // The module must be at least 128 bytes long for this cut to stay inside it.
  Write(candidate, "header", Bytes(text.begin(), text.begin() + 128));
  // The change is made in a copy, because the "short" seed below is cut from the unchanged module.
  Bytes lower = text;
  lower[0] = 't';
  Write(candidate, "lower_case", lower);
  Write(candidate, "short", Bytes(text.begin(), text.begin() + 60));

  const std::string roundtrip = root + "/roundtrip_fuzz";
  // The part after OLD is NEW itself here, not a module as in the install seeds.
  Write(roundtrip, "text", Framed(0, 0, old, news));
  Write(roundtrip, "binary", Framed(1, 3, binary, binaryNew));
  Write(roundtrip, "exact", Framed(2 | 4, 1, old, news));
  // With an empty OLD the length is 0 and NEW follows the four leading bytes directly.
  Write(roundtrip, "from_nothing", Framed(8, 0, Bytes(), news));
  Write(roundtrip, "coded", Framed(16 | 1, 3, binary, binaryNew));
  Write(roundtrip, "coded_locked", Framed(16 | 8 | 4, 0, old, news));
  return 0;
}
