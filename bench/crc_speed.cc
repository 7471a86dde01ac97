// CRC-32 throughput of Crc32Buffer: GB/s over buffers of a few sizes, the
// best of several rounds. Not a test; prints one Markdown table.
//   trz_crc_speed [MEGABYTES_PER_ROUND]   (default 512)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "common/crc32.h"

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? atof(argv[1]) : 512;
  std::vector<uint8_t> data(16u << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  printf("| buffer bytes | GB/s |\n|---:|---:|\n");
  uint32_t sink = 0;
  for (uint32_t size : {128u, 1024u, 4096u, 65536u, 1u << 20, 16u << 20}) {
    uint64_t calls = static_cast<uint64_t>(megabytes * 1e6 / size) + 1;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      for (uint64_t c = 0; c < calls; ++c)
        sink = Crc32Buffer(data.data() + (c & 7), size - 8, sink);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      double rate = calls * (size - 8) / took.count() / 1e9;
      if (rate > best) best = rate;
    }
    printf("| %u | %.2f |\n", size, best);
  }
  fprintf(stderr, "(checksum %08x)\n", sink);
  return 0;
}
