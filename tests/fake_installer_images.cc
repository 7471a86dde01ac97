// The installer images a builder over the fake platform carries: short
// texts that stand for the stubs, one per target.
#include "builder/installer_image.h"

namespace {

const uint8_t kFakeStub[] = "fake installer stub\n";
const uint8_t kDosStub[] = "MZ fake DOS installer stub\r\n";

}  // namespace

const InstallerImage kInstallerImages[] = {
    {"fake", kFakeStub, sizeof kFakeStub - 1},
    {"dos", kDosStub, sizeof kDosStub - 1},
};
const uint32_t kInstallerImageCount = 2;
