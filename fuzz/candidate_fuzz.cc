// Fuzzes the builder's test of a candidate module: the input is the file
// named on its command line.
#include <string.h>

#include "builder/builder_main.h"
#include "builder/installer_image.h"
#include "common/bytes.h"
#include "common/module_format.h"
#include "common/package_layout.h"
#include "fuzz/fuzz_support.h"
#include "tests/package_bytes.h"

namespace {

const char kEarlier[] = "an earlier package";

// Returns the package of the one module `module` behind the default stub.
Bytes PackageOf(const Bytes& module) {
  const InstallerImage& stub = kInstallerImages[0];
  return PackageBytes(Bytes(stub.bytes, stub.bytes + stub.size), {module});
}

}  // namespace

// A file whose header is a module's, of either version, goes into the
// package whole; any other leaves the earlier package of the output's name
// as it was. Nothing else is written, nothing stays open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::Reset();
  Bytes candidate(data, data + size);
  Bytes earlier(kEarlier, kEarlier + strlen(kEarlier));
  fake::PutFile("IN.TRZ", candidate);
  fake::PutFile("OUT.EXE", earlier);
  char program[] = "trz2exe", in[] = "IN.TRZ", out[] = "OUT.EXE";
  char* argv[] = {program, in, out, nullptr};
  int exitCode = BuilderMain(3, argv);

  bool module = size >= kModuleHeaderSize &&
                MagicMatches(data + kOffMagic, false) &&
                (VersionMatches(data + kOffVersion) ||
                 CodedVersionMatches(data + kOffVersion));
  FUZZ_CHECK(fake::List() == (std::vector<std::string>{"IN.TRZ", "OUT.EXE"}));
  FUZZ_CHECK(fake::Contents("IN.TRZ") == candidate);
  if (module) {
    FUZZ_CHECK(exitCode == 0);
    FUZZ_CHECK(fake::Contents("OUT.EXE") == PackageOf(candidate));
  } else {
    FUZZ_CHECK(exitCode != 0);
    FUZZ_CHECK(fake::Contents("OUT.EXE") == earlier);
  }
  CheckAllReleased();
  return 0;
}
