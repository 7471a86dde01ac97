// CRC-32 (reflected polynomial 0xEDB88320, as in zlib) in finished form:
// the running value after any number of bytes is the CRC-32 of those bytes,
// so a computation starts from 0 and needs no final step.
#pragma once

#include <stdint.h>

// Returns the running value `crc` advanced by one byte (its low 8 bits).
uint32_t Crc32Update(uint32_t byte, uint32_t crc);

// Returns the running value `crc` advanced by `length` bytes.
uint32_t Crc32Buffer(const uint8_t* data, uint32_t length, uint32_t crc);

// Returns the byte-wise table behind the sums: entry i is the plain
// register's step for byte i (256 entries), for a platform that sums bytes
// where a pointer cannot reach them.
const uint32_t* Crc32Table();

// Returns the CRC-32 of a NUL-terminated text, without the terminator.
uint32_t StringCrc32(const char* text);

// Returns the position-mixed hash of a text: each step is a CRC-32 step
// followed by an XOR with the character's 0-based position. Its low byte is
// the key that scrambles a protected module's bit stream.
uint32_t PositionHash(const char* text);
