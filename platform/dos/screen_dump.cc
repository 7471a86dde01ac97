// SCRDUMP.EXE: writes the text of the colour screen (B800:0000, as many
// columns as the BIOS reports, 25 rows) to the file named on its command
// line, one line per row without trailing blanks. For the DOS tests.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  PlatformFile* out = FileCreate(argv[1], false);
  if (!out) return 1;
  uint16_t columns = FarPeek(0x40, 0x4A);
  if (columns == 0 || columns > 132) columns = 80;
  char line[134];
  for (uint16_t row = 0; row < 25; ++row) {
    uint16_t length = 0;
    for (uint16_t col = 0; col < columns; ++col) {
      char c = static_cast<char>(FarPeek(0xB800, (row * columns + col) * 2));
      line[col] = c;
      if (c != ' ' && c != 0) length = col + 1;
    }
    line[length++] = '\r';
    line[length++] = '\n';
    FileWrite(out, line, length);
  }
  return FileClose(out) ? 0 : 1;
}
