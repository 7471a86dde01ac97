// The installer stub's executable file, carried byte for byte. Generated at
// build time from the stub the build has just linked.
#pragma once

#include <stdint.h>

extern const uint8_t kInstallerImage[];
extern const uint32_t kInstallerImageSize;
