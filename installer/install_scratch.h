// Test support for running InstallModule in process: a scratch folder that
// is the working folder, and an installation without a progress bar.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "installer/module_installer.h"
#include "tests/support.h"

using Folder = std::map<std::string, Bytes>;

// A fresh scratch folder that is the working folder while this lives.
class InScratch {
 public:
  InScratch() {
    char* cwd = getcwd(nullptr, 0);
    if (cwd) saved_ = cwd;
    free(cwd);
    entered_ = chdir(dir_.path().c_str()) == 0;
  }
  ~InScratch() {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) abort();
  }
  bool entered() const { return entered_; }
  // Every file below the folder, by its path from it, sorted.
  std::vector<std::string> Listing(const std::string& folder = "") const {
    std::vector<std::string> files;
    for (const std::string& name : ListFolder(folder.empty() ? "." : folder)) {
      std::string path = folder.empty() ? name : folder + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const std::string& inner : Listing(path)) files.push_back(inner);
      } else {
        files.push_back(path);
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  // Every file but the package, with its contents.
  Folder Files() const {
    Folder files;
    for (const std::string& name : Listing())
      if (name != "PATCH.TRZ") files[name] = ReadFile(name);
    return files;
  }

 private:
  ScratchDir dir_;
  std::string saved_;
  bool entered_ = false;
};


struct Installed {
  ResultCode result;
  std::string oldSlot, newSlot;
  std::string comment;
};

inline Installed Install(const std::string& package, const std::string& password = "",
                  uint32_t moduleOffset = 0) {
  ModuleInstaller installer;
  installer.progress = {nullptr, nullptr};
  installer.SetPassword(password.c_str());
  installer.SetModuleOffset(moduleOffset);
  char oldSlot[kNameSlotSize] = {};
  char newSlot[kNameSlotSize] = {};
  Installed r;
  r.result = installer.InstallModule(package.c_str(), oldSlot, newSlot);
  r.oldSlot = oldSlot;
  r.newSlot = newSlot;
  r.comment = installer.commentText;
  return r;
}
