// Names between the programs' bytes and the system's UTF-16, and the
// command line split into UTF-8 arguments.
#include "platform/windows/windows_text.h"

namespace {

// Code page 437, the code page of DOS in the USA and of most DOS software,
// from 0x80 on (below it is ASCII).
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A colon is not a separator here, so WidePath decodes a drive prefix together with the component
// that follows it.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsBlank(char16_t c) { return c == ' ' || c == '\t'; }

// Appends code point `c` to `out` as UTF-8 at `*n`, within `size` bytes
// (one kept for the terminator). Returns false when it does not fit.
bool PutUtf8(uint32_t c, char* out, uint32_t size, uint32_t* n) {
  uint8_t bytes[4];
  uint32_t count;
  if (c < 0x80) {
    bytes[0] = static_cast<uint8_t>(c);
    count = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    count = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    count = 3;
  } else {
    bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
    bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    count = 4;
  }
  // With `size` 5 and `*n` 1, three bytes fit and leave index 4 for the terminator; four do not.
  // Nothing is stored or counted on failure.
  if (*n + count >= size) return false;
  for (uint32_t i = 0; i < count; ++i) out[(*n)++] = static_cast<char>(bytes[i]);
  return true;
}

// Reads the code point at wide[*at], a surrogate pair taken whole; a lone
// surrogate gives U+FFFD and clears `*exact`.
uint32_t NextWide(const char16_t* wide, uint32_t count, uint32_t* at,
                  bool* exact) {
  uint32_t c = wide[(*at)++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // The unit after a high surrogate is consumed only if it is a low one; otherwise it stays for
  // the next call. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  if (c <= 0xDBFF && *at < count && wide[*at] >= 0xDC00 && wide[*at] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (wide[(*at)++] - 0xDC00);
  if (exact) *exact = false;
  return 0xFFFD;
}

// Returns <0, 0 or >0 as `a` sorts before, with or after `b` by bytes.
int CompareBytes(const char* a, const char* b) {
  // Unsigned bytes put names with bytes from 0x80 up after ASCII ones; the terminating 0 puts "ab"
  // before "abc".
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  while (*x != 0 && *x == *y) ++x, ++y;
  return *x - *y;
}

// Lets names[i] sink in the heap of the first `count` names.
void SiftDown(const char** names, uint32_t i, uint32_t count) {
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= count) return;
    // Take the larger child, so that the one moved up is not smaller than its sibling.
    if (child + 1 < count && CompareBytes(names[child], names[child + 1]) < 0)
      ++child;
    if (CompareBytes(names[i], names[child]) >= 0) return;
    const char* held = names[i];
    names[i] = names[child];
    names[child] = held;
    i = child;
  }
}

}  // namespace

// Returns the length of a valid sequence of two to four bytes, else 0. ASCII also gives 0, so
// callers handle bytes below 0x80 first. `length` must be at least 1, since the lead byte is read
// before the length is compared.
uint32_t Utf8SequenceLength(const uint8_t* text, uint32_t length) {
  uint8_t lead = text[0];
  // 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
  uint32_t size = lead >= 0xF0 && lead <= 0xF4   ? 4
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 0;
  if (size == 0 || size > length) return 0;
  for (uint32_t k = 1; k < size; ++k)
    if ((text[k] & 0xC0) != 0x80) return 0;
  if (lead == 0xE0 && text[1] < 0xA0) return 0;   // overlong
  if (lead == 0xED && text[1] >= 0xA0) return 0;  // a surrogate
  if (lead == 0xF0 && text[1] < 0x90) return 0;   // overlong
  if (lead == 0xF4 && text[1] >= 0x90) return 0;  // above U+10FFFF
  return size;
}

// Pure ASCII and empty text count as UTF-8; one bad or cut-off sequence rejects the whole text.
bool IsUtf8(const char* text, uint32_t length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  for (uint32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    uint32_t size = Utf8SequenceLength(bytes + i, length - i);
    if (size == 0) return false;
    i += size;
  }
  return true;
}

char16_t Cp437Char(uint8_t byte) {
  return byte < 0x80 ? static_cast<char16_t>(byte) : kCp437High[byte - 0x80];
}

// Decodes one character and moves `*at` past it; `*at` must be below `length`. The caller decides
// `utf8` once for a whole stretch of text, so that one stretch is not read in two encodings.
uint32_t NextChar(const char* text, uint32_t length, uint32_t* at, bool utf8) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text) + *at;
  if (!utf8 || bytes[0] < 0x80) {
    ++*at;
    return Cp437Char(bytes[0]);
  }
  uint32_t size = Utf8SequenceLength(bytes, length - *at);
  if (size == 0) {  // not reached for text that IsUtf8 accepted
    ++*at;
    return 0xFFFD;
  }
  *at += size;
  // The mask drops the length bits of the lead: 0x1F, 0x0F or 0x07 for sizes 2, 3 and 4. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  uint32_t c = bytes[0] & (0x7F >> size);
  for (uint32_t k = 1; k < size; ++k) c = (c << 6) | (bytes[k] & 0x3F);
  return c;
}

// Fails when the result and its terminator do not fit in `size` units; `out` may then hold an
// unterminated part.
bool WidePath(const char* path, char16_t* out, uint32_t size) {
  uint32_t n = 0;
  for (uint32_t start = 0; path[start] != 0;) {
    uint32_t end = start;
    while (path[end] != 0 && !IsSeparator(path[end])) ++end;
    if (path[end] != 0) ++end;  // the separator goes with its component
    // The encoding is chosen for each component, so a UTF-8 folder can hold a name in code page
    // 437: a lone byte 0x81 in the name becomes U+00FC without changing how the folder is read.
    bool utf8 = IsUtf8(path + start, end - start);
    for (uint32_t at = start; at < end;) {
      uint32_t c = NextChar(path, end, &at, utf8);
      if (n + (c >= 0x10000 ? 2 : 1) >= size) return false;
      if (c >= 0x10000) {
        out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out[n++] = static_cast<char16_t>(c);
      }
    }
    start = end;
  }
  // Reached with size 0 only for an empty path; a longer one has failed in the loop.
  if (size == 0) return false;
  out[n] = 0;
  return true;
}

// Returns the bytes written without the terminator, or -1 when they do not fit. A lone surrogate
// is no failure: it becomes U+FFFD, and callers that need the true name must check `*exact`.
int32_t Utf8FromWide(const char16_t* wide, uint32_t count, char* out,
                     uint32_t size, bool* exact) {
  if (exact) *exact = true;
  if (size == 0) return -1;
  uint32_t n = 0;
  for (uint32_t at = 0; at < count;)
    if (!PutUtf8(NextWide(wide, count, &at, exact), out, size, &n)) return -1;
  out[n] = 0;
  return static_cast<int32_t>(n);
}

uint32_t CommandLineSpace(const char16_t* line) {
  uint32_t units = 0;
  while (line[units] != 0) ++units;
  // Three bytes for each unit (a pair makes four from two) and a
  // terminator for each argument, at most one per unit and one more.
  return 4 * units + 2;
}

// `argv` needs room for `maxArgs` + 1 pointers, which point into `text`, so both must live equally
// long. An empty line still gives one empty argument.
int SplitCommandLine(const char16_t* line, char* text, uint32_t size,
                     char** argv, int maxArgs) {
  uint32_t length = 0;
  while (line[length] != 0) ++length;
  uint32_t at = 0, n = 0;
  int argc = 0;
  // The first argument is the program's path: its backslashes are plain characters, and quotes
  // merely group.
  bool first = true;
  for (;;) {
    if (!first) {
      while (at < length && IsBlank(line[at])) ++at;
      if (at == length) break;
    }
    if (argc == maxArgs) return -1;
    argv[argc++] = text + n;
    bool quoted = false;
    while (at < length && (quoted || !IsBlank(line[at]))) {
      uint32_t backslashes = 0;
      while (!first && at + backslashes < length && line[at + backslashes] == '\\')
        ++backslashes;
      if (backslashes > 0) {
        at += backslashes;
        bool beforeQuote = at < length && line[at] == '"';
        // Before a quote, each pair of backslashes gives one, and an odd one left over makes the
        // quote literal: three and a quote give \", while four give two backslashes and leave the
        // quote to open or close a quoted part.
        uint32_t kept = beforeQuote ? backslashes / 2 : backslashes;
        for (uint32_t k = 0; k < kept; ++k)
          if (!PutUtf8('\\', text, size, &n)) return -1;
        if (beforeQuote && backslashes % 2 == 1) {
          if (!PutUtf8('"', text, size, &n)) return -1;
          ++at;
        }
        continue;
      }
      if (line[at] == '"') {
        ++at;
        // A doubled quote inside a quoted part gives one quote and the part goes on.
        if (!first && quoted && at < length && line[at] == '"') {
          if (!PutUtf8('"', text, size, &n)) return -1;
          ++at;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      if (!PutUtf8(NextWide(line, length, &at, nullptr), text, size, &n)) return -1;
    }
    // PutUtf8 leaves a byte free, but an empty argument has not been through it and may find the
    // buffer full.
    if (n >= size) return -1;
    text[n++] = 0;
    first = false;
  }
  argv[argc] = nullptr;
  return argc;
}

// A heap sort: it works in place, moving just the pointers, and needs no recursion or extra
// memory.
void SortNames(const char** names, uint32_t count) {
  // Start at the last name with a child: for 5 names, index 1 and then 0.
  for (uint32_t i = count / 2; i-- > 0;) SiftDown(names, i, count);
  // The largest name goes behind the shrinking heap, and the one swapped to the top sinks again.
  // With 0 or 1 names the loop does not run.
  for (uint32_t end = count; end-- > 1;) {
    const char* top = names[0];
    names[0] = names[end];
    names[end] = top;
    SiftDown(names, 0, end);
  }
}
