// Text helpers for fixed, NUL-terminated buffers.
#include "common/text.h"

namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

uint32_t TextLength(const char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

bool TextCopy(char* target, uint32_t size, const char* source) {
  if (size == 0) return false;
  // Emptying the target makes TextAppend start at index 0. The source must not be the target
  // itself, or its text is lost here.
  target[0] = 0;
  return TextAppend(target, size, source);
}

bool TextAppend(char* target, uint32_t size, const char* source) {
  // The target must already be terminated. One place stays free for the terminator: with size 4,
  // "ab" plus "cde" gives "abc" and false.
  uint32_t n = TextLength(target);
  while (*source && n + 1 < size) target[n++] = *source++;
  target[n] = 0;
  return *source == 0;
}

bool TextAppendDecimal(char* target, uint32_t size, uint32_t value) {
  // Ten digits for 4294967295, plus the terminator.
  char digits[11];
  int i = 10;
  digits[i] = 0;
  // The body runs once even for 0, which gives "0".
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return TextAppend(target, size, digits + i);
}

bool TextEqualNoCase(const char* a, const char* b) {
  while (*a && AsciiLower(*a) == AsciiLower(*b)) ++a, ++b;
  // Equal only if both texts ended together; "ab" against "abc" compares 0 with 'c'.
  return AsciiLower(*a) == AsciiLower(*b);
}

bool TextEqual(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

const char* TextFind(const char* text, char c) {
  for (; *text; ++text)
    if (*text == c) return text;
  return nullptr;
}
