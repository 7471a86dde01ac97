// Prints the exact optimum of a pair's module size over the usual block
// sizes (the dynamic program of tools/exact_encoder.cc), for the benchmark.
// Usage: trz_exact_optimum OLD NEW TEXTBYTES; prints "size blocksize", or
// "-" when the pair is too large to run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/block_encoder.h"
#include "tools/diff_job.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  ByteVector oldData, newData;
  std::string error;
  if (ReadInput(argv[1], &oldData, &error) || ReadInput(argv[2], &newData, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  uint64_t texts = strtoull(argv[3], nullptr, 10);
  if (uint64_t{oldData.size()} * newData.size() > (uint64_t{1} << 33)) {
    puts("-");
    return 0;
  }
  PatchInput in = {oldData.data(), static_cast<uint32_t>(oldData.size()), newData.data(),
                   static_cast<uint32_t>(newData.size()), 1};
  uint64_t best = UINT64_MAX;
  uint32_t bestSize = 0;
  for (uint32_t size : {4u, 6u, 8u, 12u, 16u, 24u, 32u, 48u, 64u, 96u, 128u, 192u, 256u,
                        384u, 512u, 768u, 1024u}) {
    in.blockSize = static_cast<uint16_t>(size);
    uint64_t bytes = 128 + texts + BodyBytes(ExactCost(in, nullptr));
    if (bytes < best) {
      best = bytes;
      bestSize = size;
    }
  }
  printf("%llu %u\n", static_cast<unsigned long long>(best), bestSize);
  return 0;
}
