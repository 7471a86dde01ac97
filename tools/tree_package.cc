// DiffTreesToPackage: the builder runs in this process, over the module
// files of a folder of our own that is removed on every way out.
#include "tools/tree_package.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "builder/builder_main.h"
#include "tools/diff_options.h"
#include "tools/tree_diff.h"

namespace fs = std::filesystem;

namespace {

// A folder made with mkdtemp, removed with its contents at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& beside) {
    std::string parent = fs::path(beside).parent_path().string();
    std::string pattern = (parent.empty() ? "." : parent) + "/.trzdiff-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int DiffTreesToPackage(const std::string& oldDir, const std::string& newDir,
                       const std::string& package, const std::string& target,
                       const DiffJob& base, bool quiet) {
  ScratchFolder folder(package);
  if (folder.path().empty()) {
    fprintf(stderr, "trzdiff: cannot create a folder beside %s\n", package.c_str());
    return kDiffUnwritable;
  }
  int code = DiffTrees(oldDir, newDir, folder.path(), base, quiet);
  if (code != kDiffOk && code != kDiffIncomplete) return code;

  std::vector<std::string> args = {"trz2exe"};
  if (!target.empty()) args.push_back("--target=" + target);
  args.push_back("--");
  size_t modules = 0;
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.path(), ec))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) args.push_back(file), ++modules;
  if (modules == 0) {
    fprintf(stderr, "trzdiff: no changes to pack: %s is not written\n",
            package.c_str());
    return code == kDiffOk ? kDiffIncomplete : code;
  }
  args.push_back(package);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  fflush(stdout);
  int built = BuilderMain(static_cast<int>(argv.size() - 1), argv.data());
  if (built != 0) {
    fprintf(stderr, "trzdiff: the builder did not write %s (exit code %d)\n",
            package.c_str(), built);
    return kDiffUnwritable;
  }
  if (code == kDiffIncomplete)
    fprintf(stderr, "trzdiff: %s holds every other change; ship what is listed above "
                    "beside it\n", package.c_str());
  return code;
}
