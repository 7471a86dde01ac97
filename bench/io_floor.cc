// The I/O floor of an in-place install, for bench/install_bench.sh: copies
// OLD to COPY, then sums the CRC-32 of OLD and of NEW, each one sequential
// pass of 256 KiB reads and writes. Prints the two sums.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "common/crc32.h"

namespace {

constexpr size_t kChunk = 256 * 1024;

// Copies `from` to a new file `to`. Returns false on any failure.
bool Copy(const char* from, const char* to, std::vector<uint8_t>& buffer) {
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  while (ok) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = write(out, buffer.data(), static_cast<size_t>(got)) == got;
  }
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// Stores the CRC-32 of the file `path` in `crc`. Returns false on failure.
bool Sum(const char* path, std::vector<uint8_t>& buffer, uint32_t* crc) {
  int in = open(path, O_RDONLY);
  if (in < 0) return false;
  *crc = 0;
  ssize_t got;
  while ((got = read(in, buffer.data(), buffer.size())) > 0)
    *crc = Crc32Buffer(buffer.data(), static_cast<uint32_t>(got), *crc);
  close(in);
  return got == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: trz_io_floor OLD NEW COPY\n");
    return 2;
  }
  std::vector<uint8_t> buffer(kChunk);
  uint32_t oldCrc = 0, newCrc = 0;
  if (!Copy(argv[1], argv[3], buffer) || !Sum(argv[1], buffer, &oldCrc) ||
      !Sum(argv[2], buffer, &newCrc)) {
    perror("trz_io_floor");
    return 1;
  }
  printf("%08x %08x\n", oldCrc, newCrc);
  return 0;
}
