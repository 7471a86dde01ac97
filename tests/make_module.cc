// make_module: writes a module from an OLD and a NEW file with the simple
// block chooser of the test fixtures. For tests and the demo.
//   make_module [--block-size=N] [--comment=TEXT] [--old-name=NAME]
//               [--new-name=NAME] OLDFILE NEWFILE MODULE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tests/support.h"

namespace {

// Fills a ModuleSpec from the command line and from the OLD and NEW files, then writes what
// BuildModule makes of it to the third path. BaseName supplies any name not given. Bad usage exits
// with 2 and a failed stat of an input with 1, both before anything is written.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Matches by prefix: "--comment=hi" yields "hi", a bare "--comment=" an empty value. On a mismatch
// *value is left alone.
bool Option(const char* arg, const char* name, std::string* value) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  *value = arg + n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ModuleSpec spec;
  // Empty stands for "not given" until the paths fill the names in below.
  spec.oldName.clear();
  spec.newName.clear();
  std::string files[3], value;
  int fileCount = 0;
  for (int i = 1; i < argc; ++i) {
    if (Option(argv[i], "--block-size=", &value)) {
      // Text that is not a number becomes 0, which the range check refuses.
      spec.blockSize = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (Option(argv[i], "--comment=", &value)) {
      spec.comment = value;
    } else if (Option(argv[i], "--old-name=", &value)) {
      spec.oldName = value;
    } else if (Option(argv[i], "--new-name=", &value)) {
      spec.newName = value;
    } else if (argv[i][0] != '-' && fileCount < 3) {
      files[fileCount++] = argv[i];
    } else {
      // Forces the usage text; the break keeps a later path from being stored at index -1.
      fileCount = -1;
      break;
    }
  }
  if (fileCount != 3 || spec.blockSize == 0 || spec.blockSize > 1024) {
    std::fprintf(stderr,
                 "usage: make_module [--block-size=N] [--comment=TEXT] "
                 "[--old-name=NAME] [--new-name=NAME] OLDFILE NEWFILE MODULE\n");
    return 2;
  }
  struct stat st;
  // NEW comes second, so st ends up holding its times, which go into the module.
  if (stat(files[0].c_str(), &st) != 0 || stat(files[1].c_str(), &st) != 0) {
    std::fprintf(stderr, "make_module: cannot read %s or %s\n",
                 files[0].c_str(), files[1].c_str());
    return 1;
  }
  spec.oldData = ReadFile(files[0]);
  spec.newData = ReadFile(files[1]);
  spec.accessTime = static_cast<int32_t>(st.st_atime);
  spec.modifyTime = static_cast<int32_t>(st.st_mtime);
  if (spec.oldName.empty()) spec.oldName = BaseName(files[0]);
  if (spec.newName.empty()) spec.newName = BaseName(files[1]);
  WriteFile(files[2], BuildModule(spec));
  return 0;
}
