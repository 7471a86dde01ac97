// InStepShare: NEW in pieces against OLD along one moving offset.
#include "tools/in_step.h"

#include <string.h>

#include <algorithm>
#include <functional>

namespace {

const uint32_t kPiece = 4096;  // bytes compared at once
const uint32_t kProbe = 32;    // last bytes of a piece looked for nearby
const uint32_t kReach = 4096;  // how far from the offset they are looked for

}  // namespace

double InStepShare(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                   uint32_t newSize) {
  if (newSize < kPiece) return 0;
  int64_t shift = 0;  // OLD offset minus NEW offset
  uint64_t agreeing = 0;
  for (uint32_t at = 0; newSize - at >= kPiece; at += kPiece) {
    const int64_t from = at + shift;
    if (from >= 0 && from + kPiece <= oldSize && memcmp(newData + at, oldData + from, kPiece) == 0) {
      agreeing += kPiece;
      continue;
    }
    const uint8_t* probe = newData + at + kPiece - kProbe;
    const int64_t center = at + kPiece - kProbe + shift;
    const int64_t low = std::max<int64_t>(0, center - kReach);
    const int64_t high = std::min<int64_t>(oldSize, center + kReach + kProbe);
    if (low >= high) continue;
    const uint8_t* found = std::search(oldData + low, oldData + high,
                                       std::boyer_moore_horspool_searcher<const uint8_t*>(
                                           probe, probe + kProbe));
    if (found != oldData + high) shift = (found - oldData) - (at + kPiece - kProbe);
  }
  return static_cast<double>(agreeing) / newSize;
}
