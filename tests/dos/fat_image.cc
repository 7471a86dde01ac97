// The floppy image of the DOS tests: boot sector, two copies of the FAT,
// the root folder, then the files' clusters one after the other.
#include "tests/dos/dosbox_case.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Builds the whole disk in memory: the parameter block first, then each file's cluster chain, data
// and directory entry, and last the finished table at both FAT positions. Files lie in the order
// given, without gaps, and `next` carries the first free cluster from one to the following. A bad
// name or too much data aborts, so no partial image is returned.
constexpr size_t kSector = 512;
constexpr size_t kSectors = 2880;
constexpr size_t kFatSectors = 9;
constexpr size_t kRootEntries = 224;
// 1 boot sector + 18 FAT sectors + 14 root sectors (224 * 32 / 512) = 33, which leaves 2880 - 33 =
// 2847 sectors for data.
constexpr size_t kFirstDataSector = 1 + 2 * kFatSectors + kRootEntries * 32 / kSector;

void Put16(Bytes& image, size_t at, uint32_t value) {
  image[at] = uint8_t(value);
  image[at + 1] = uint8_t(value >> 8);
}

void Put32(Bytes& image, size_t at, uint32_t value) {
  Put16(image, at, value & 0xFFFF);
  Put16(image, at + 2, value >> 16);
}

// FAT12 packs two 12-bit entries into three bytes.
void SetFat(Bytes& fat, uint32_t cluster, uint32_t value) {
  // Clusters 2 and 3 start at bytes 3 and 4 and share byte 4: the even one owns its low half, the
  // odd one its high half. The masks keep the neighbour's four bits.
  size_t at = cluster * 3 / 2;
  if (cluster % 2 == 0) {
    fat[at] = uint8_t(value);
    fat[at + 1] = uint8_t((fat[at + 1] & 0xF0) | (value >> 8));
  } else {
    fat[at] = uint8_t((fat[at] & 0x0F) | ((value & 0x0F) << 4));
    fat[at + 1] = uint8_t(value >> 4);
  }
}

// Returns the 11-byte directory form of an 8.3 name ("A.DAT" is
// "A       DAT").
std::string DirectoryName(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) {
    std::fprintf(stderr, "not an 8.3 name: %s\n", name.c_str());
    std::abort();
  }
  return base + std::string(8 - base.size(), ' ') + ext +
         std::string(3 - ext.size(), ' ');
}

}  // namespace

Bytes FloppyImage(const std::vector<DiskFile>& files) {
  Bytes image(kSectors * kSector, 0);
  // The boot sector's parameter block: 512-byte sectors, 1 per cluster,
  // 1 reserved, 2 FATs, 224 root entries, 2880 sectors, media F0h, 9
  // sectors per FAT, 18 per track, 2 heads.
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::copy(jump, jump + 3, image.begin());
  std::string oem = "TRZTEST ", label = "TRZTEST    FAT12   ";
  std::copy(oem.begin(), oem.end(), image.begin() + 3);
  Put16(image, 11, kSector);
  image[13] = 1;
  Put16(image, 14, 1);
  image[16] = 2;
  Put16(image, 17, kRootEntries);
  Put16(image, 19, kSectors);
  image[21] = 0xF0;
  Put16(image, 22, kFatSectors);
  Put16(image, 24, 18);
  Put16(image, 26, 2);
  image[38] = 0x29;
  Put32(image, 39, 0x54525A31);
  std::copy(label.begin(), label.end(), image.begin() + 43);
  image[510] = 0x55;
  image[511] = 0xAA;

  Bytes fat(kFatSectors * kSector, 0);
  // Entries 0 and 1 are reserved, so files start at cluster 2. Entry 0 repeats the media byte F0h
  // in its low eight bits.
  SetFat(fat, 0, 0xFF0);
  SetFat(fat, 1, 0xFFF);
  size_t root = (1 + 2 * kFatSectors) * kSector;
  uint32_t next = 2;
  if (files.size() > kRootEntries) std::abort();
  for (size_t i = 0; i < files.size(); ++i) {
    const DiskFile& file = files[i];
    // Rounds up: 513 bytes take 2 clusters, an empty file none.
    uint32_t clusters = uint32_t((file.data.size() + kSector - 1) / kSector);
    // Data clusters are numbered 2 to 2848, so `next` may reach 2849 only when the disk is exactly
    // full.
    if (next + clusters > 2 + kFloppyFreeBytes / kSector) std::abort();
    for (uint32_t k = 0; k < clusters; ++k) {
      // Three clusters from 2 on are linked 2 to 3, 3 to 4, and 4 to the end mark FFFh.
      SetFat(fat, next + k, k + 1 < clusters ? next + k + 1 : 0xFFF);
      size_t from = k * kSector;
      // The last cluster may be partly filled; its rest keeps the zeros of the fresh image.
      size_t count = std::min(kSector, file.data.size() - from);
      std::copy(file.data.begin() + from, file.data.begin() + from + count,
                image.begin() + (kFirstDataSector + next + k - 2) * kSector);
    }
    size_t entry = root + 32 * i;
    std::string name = DirectoryName(file.name);
    std::copy(name.begin(), name.end(), image.begin() + entry);
    image[entry + 11] = file.readOnly ? 0x21 : 0x20;  // read-only, archive
    Put16(image, entry + 22, 0);                       // 00:00:00
    Put16(image, entry + 24, (24 << 9) | (1 << 5) | 1);  // 2004-01-01
    // An empty file owns no chain, so its start cluster is 0 and `next` stays put.
    Put16(image, entry + 26, clusters ? next : 0);
    Put32(image, entry + 28, uint32_t(file.data.size()));
    next += clusters;
  }
  // The table is complete only after the loop; its copies go to sectors 1 and 10.
  for (size_t copy = 0; copy < 2; ++copy)
    std::copy(fat.begin(), fat.end(),
              image.begin() + (1 + copy * kFatSectors) * kSector);
  return image;
}
