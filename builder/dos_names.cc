// Names a DOS package can open: the 8.3 rule, part by part, and the
// characters DOS refuses in a name.
#include "builder/dos_names.h"

namespace {

// Tells whether DOS refuses byte `c` in a file name: control codes, the
// space, and the separators and wildcards of its command line. Lower case
// is accepted (DOS turns it into upper case), as are bytes 80h and above.
bool Refused(uint8_t c) {
  if (c <= ' ' || c == 0x7F) return true;
  const char kRefused[] = "\"*+,:;<=>?[]|";
  for (const char* r = kRefused; *r; ++r)
    if (c == static_cast<uint8_t>(*r)) return true;
  return false;
}

// Checks one part of a path (no separators in it).
bool IsDosPart(const char* part, uint32_t length) {
  if ((length == 1 && part[0] == '.') ||
      (length == 2 && part[0] == '.' && part[1] == '.'))
    return true;
  uint32_t base = 0, extension = 0;
  bool dot = false;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(part[i]);
    if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if (Refused(c)) {
      return false;
    } else if (dot) {
      ++extension;
    } else {
      ++base;
    }
  }
  return base >= 1 && base <= 8 && extension <= 3 && (!dot || extension >= 1);
}

}  // namespace

bool IsDosName(const char* name, uint32_t length) {
  if (length == 0) return false;
  uint32_t start = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != '\\' && name[i] != '/') continue;
    if (!IsDosPart(name + start, i - start)) return false;
    start = i + 1;
  }
  return true;
}
