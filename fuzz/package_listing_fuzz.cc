// Fuzzes the package's directory test and its listing (-V): the input is
// the whole package the installer runs as. Neither may crash, write a
// file, or leave a stream or block open; the exit code is 0 or 101.
#include "fuzz/fuzz_support.h"
#include "installer/installer_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::Reset();
  Bytes package(data, data + size);
  fake::PutFile("PATCH.EXE", package);
  fake::SetProgramPath("PATCH.EXE");
  char name[] = "PATCH.EXE";
  char option[] = "-V";
  char* argv[] = {name, option, nullptr};
  int exitCode = InstallerMain(2, argv);
  FUZZ_CHECK(exitCode == 0 || exitCode == 101);
  FUZZ_CHECK(fake::List() == std::vector<std::string>{"PATCH.EXE"});
  FUZZ_CHECK(fake::Contents("PATCH.EXE") == package);
  CheckAllReleased();
  return 0;
}
