// Suffix sorting in linear time by induced sorting: the suffixes that start
// a descent are ordered first, and their order settles every other suffix.
#pragma once

#include <stdint.h>

// Fills sa[0, n) with the positions 0 to n - 1 of `text` in the order of
// their whole suffixes (a suffix that ends first is the smaller). Throws
// std::bad_alloc when there is no memory; `sa` is then unspecified.
void InducedSort(const uint8_t* text, uint32_t n, uint32_t* sa);
