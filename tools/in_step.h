// A first pass over NEW, cheap beside the index: how much of it OLD holds
// in step, in long stretches that agree byte for byte.
#pragma once

#include <stdint.h>

// Returns the share (0 to 1) of NEW's 4 KiB pieces that agree with OLD at
// the offset the pass follows: it starts at 0 and moves, after a piece
// that disagrees, to where that piece's last bytes occur within 4 KiB of
// it (a short insertion or deletion).
double InStepShare(const uint8_t* oldData, uint32_t oldSize, const uint8_t* newData,
                   uint32_t newSize);
