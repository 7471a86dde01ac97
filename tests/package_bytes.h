// A package laid out in memory as the builder writes it: the stub, the
// modules one after the other, zero padding and the module directory.
#pragma once

#include <stdint.h>

#include <vector>

#include "common/bytes.h"
#include "common/package_layout.h"

inline std::vector<uint8_t> PackageBytes(const std::vector<uint8_t>& stub,
                                         const std::vector<std::vector<uint8_t>>& modules) {
  std::vector<uint8_t> package = stub;
  uint8_t directory[kDirectorySize] = {};
  for (size_t k = 0; k < modules.size(); ++k) {
    StoreLe32(directory + 4 * k, static_cast<uint32_t>(package.size()));
    package.insert(package.end(), modules[k].begin(), modules[k].end());
  }
  StoreLe32(directory + 4 * kCountEntryIndex,
            CountEntry(static_cast<uint32_t>(modules.size())));
  package.resize(package.size() + PaddingLength(static_cast<uint32_t>(package.size())));
  package.insert(package.end(), directory, directory + kDirectorySize);
  return package;
}
