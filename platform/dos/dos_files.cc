// What DOS tells about a name: whether something is there, whether it is an
// ordinary file, whether it may be replaced, and which file it is. DOS keeps
// attributes (read-only, hidden, system, volume label, directory, archive)
// and no permission bits, links or inode numbers.
#include "common/crc32.h"
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace {

const uint16_t kReadOnly = 0x01;
const uint16_t kVolumeLabel = 0x08;
const uint16_t kDirectory = 0x10;

// Stores the attributes of `path` (int 21h 4300h). Returns false when
// nothing is there or the path is not valid.
bool Attributes(const char* path, uint16_t* attributes) {
  DosRegs r = {0x4300, 0, 0, Near(path), 0, 0};
  if (!DosCall(r)) return false;
  *attributes = r.cx;
  return true;
}

// Tells whether `path` opens as a character device (CON, NUL, PRN, ...):
// DOS finds device names in every folder, and attributes do not show them.
bool IsDevice(const char* path) {
  int32_t handle = DosCallAx(0x3D00, 0, 0, Near(path));
  if (handle < 0) return false;
  DosRegs info = {0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0};
  bool device = DosCall(info) && (info.dx & 0x80) != 0;
  DosCallAx(0x3E00, static_cast<uint16_t>(handle), 0, 0);
  return device;
}

}  // namespace

bool FileExists(const char* path) {
  return DosCallAx(0x4300, 0, 0, Near(path)) >= 0;
}

// DOS keeps no permission bits. Its one protection, the read-only
// attribute, makes FileWritable refuse the target before anything is
// written, so a replaced file needs none of its attributes.
bool FileCopyMode(const char*, const char*) { return false; }

// Only a read-only file says no. Whether the folder takes a new name cannot
// be told beforehand (a write-protected disk, a full root directory):
// creating the temporary file fails instead.
bool FileWritable(const char* path) {
  uint16_t attributes;
  return !Attributes(path, &attributes) || (attributes & kReadOnly) == 0;
}

bool FileIsRegular(const char* path) {
  uint16_t attributes;
  return Attributes(path, &attributes) &&
         (attributes & (kVolumeLabel | kDirectory)) == 0 && !IsDevice(path);
}

// DOS has no inode numbers: a file is known by its canonical name (int 21h
// 60h, DOS 3+), which resolves the current drive and folder, "." and "..",
// and SUBST and JOIN drives. The identity holds the name's CRC-32, its
// FNV-1a hash, its length and its drive letter.
bool FileIdentity(const char* path, FileId* id) {
  if (!FileExists(path)) return false;
  char canonical[128];
  DosRegs r = {0x6000, 0, 0, 0, Near(path), Near(canonical)};
  if (!DosCall(r)) return false;
  uint32_t length = 0, fnv = 2166136261u;
  for (; length < sizeof canonical && canonical[length] != 0; ++length) {
    char& c = canonical[length];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    fnv = (fnv ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  if (length == sizeof canonical) return false;
  id->raw[0] = StringCrc32(canonical);
  id->raw[1] = fnv;
  id->raw[2] = length;
  id->raw[3] = static_cast<uint8_t>(canonical[0]);
  return true;
}
