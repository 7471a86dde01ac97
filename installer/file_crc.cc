// FileCrc32: reads from the buffered stream in pieces of 4 KiB (in fixed
// storage: the stack is small) where memory is tight, 64 KiB elsewhere.
#include "installer/file_crc.h"

#include "common/crc32.h"
#include "platform/platform.h"

uint32_t FileCrc32(const char* path) {
  PlatformFile* file = FileOpenRead(path);
  if (!file) return 0;
#ifdef TRZ_SMALL_CODE
  static uint8_t buffer[4096];
#else
  uint8_t buffer[64 * 1024];
#endif
  uint32_t crc = 0;
  for (uint32_t got; (got = FileRead(file, buffer, sizeof buffer)) > 0;)
    crc = Crc32Buffer(buffer, got, crc);
  FileClose(file);
  return crc;
}
