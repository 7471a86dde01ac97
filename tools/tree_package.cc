// DiffTreesToPackage: the builder runs in this process, over the module
// files of a folder of our own that is removed on every way out.
#include "tools/tree_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "builder/builder_main.h"
#include "builder/installer_image.h"
#include "platform/platform.h"
#include "tools/diff_options.h"
#include "tools/output_check.h"
#include "tools/stop_signals.h"
#include "tools/tree_diff.h"

namespace fs = std::filesystem;

namespace {

// Checks before any work what the builder would refuse at the end: an
// unknown target, or a package name that is no regular file; and a package
// inside an input folder, where the temporary folder would join the tree.
// Returns kDiffOk, or the exit code after saying why.
int CheckPackage(const std::string& package, const std::string& target,
                 const std::vector<std::string>& inputDirs) {
  bool known = target.empty();
  std::string targets;
  for (uint32_t i = 0; i < kInstallerImageCount; ++i) {
    known = known || target == kInstallerImages[i].target;
    targets += std::string(i == 0 ? "" : ", ") + kInstallerImages[i].target;
  }
  if (!known) {
    fprintf(stderr, "trzdiff: unknown target %s (this build packs for %s)\n",
            target.c_str(), targets.c_str());
    return kDiffUsage;
  }
  std::string error;
  int code = CheckModuleOutput(package, {}, &error);
  std::string parent = fs::path(package).parent_path().string();
  if (parent.empty()) parent = ".";
  for (const std::string& dir : inputDirs) {
    if (code == kDiffOk && CheckOutputFolder(parent, {dir}, &error) != kDiffOk) {
      error = "refusing to write " + package + ": it is inside the input folder " + dir;
      code = kDiffUnwritable;
    }
  }
  if (code != kDiffOk) fprintf(stderr, "trzdiff: %s\n", error.c_str());
  return code;
}

// Runs the builder on the modules in `folder`, from inside it, so that it
// names each module by its own name; when `quiet`, its lines are held back
// and shown on standard error only if it fails. Returns the builder's exit
// code, or -1 when the folder cannot be entered.
int PackFolder(const std::string& folder, const std::vector<std::string>& modules,
               const std::string& package, const std::string& target, bool quiet) {
  std::error_code ec;
  std::vector<std::string> args = {"trz2exe"};
  if (!target.empty()) args.push_back("--target=" + target);
  args.push_back("--");
  args.insert(args.end(), modules.begin(), modules.end());
  args.push_back(fs::absolute(package, ec).string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ec || here < 0 || chdir(folder.c_str()) != 0) {
    if (here >= 0) close(here);
    fprintf(stderr, "trzdiff: cannot enter the folder %s\n", folder.c_str());
    return -1;
  }
  fflush(stdout);
  FILE* held = quiet ? tmpfile() : nullptr;
  int shown = held ? dup(1) : -1;
  if (shown >= 0) dup2(fileno(held), 1);
  int built;
  {
    StopHandlersKept ours;
    built = BuilderMain(static_cast<int>(argv.size() - 1), argv.data());
  }
  if (shown >= 0) {
    dup2(shown, 1);
    close(shown);
    if (built != 0) {
      char buffer[4096];
      rewind(held);
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, held)) > 0;)
        fwrite(buffer, 1, n, stderr);
    }
  }
  if (held) fclose(held);
  int back = fchdir(here);
  close(here);
  return back == 0 ? built : -1;
}

}  // namespace

int DiffTreesToPackage(const std::string& oldDir, const std::string& newDir,
                       const std::string& package, const std::string& target,
                       const DiffJob& base, bool quiet) {
  if (int refused = CheckPackage(package, target, {oldDir, newDir})) return refused;
  TemporaryFolder folder;
  if (!folder.Create(package)) {
    fprintf(stderr, "trzdiff: cannot create a folder beside %s\n", package.c_str());
    return kDiffUnwritable;
  }
  int code = DiffTrees(oldDir, newDir, folder.path(), base, quiet);
  if (code != kDiffOk && code != kDiffIncomplete) return code;

  std::vector<std::string> modules;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.path(), ec))
    modules.push_back(entry.path().filename().string());
  std::sort(modules.begin(), modules.end());
  if (modules.empty()) {
    fprintf(stderr, "trzdiff: no changes to pack: %s is not written\n",
            package.c_str());
    return code == kDiffOk ? kDiffIncomplete : code;
  }
  int built = PackFolder(folder.path(), modules, package, target, quiet);
  // The builder saw a stop and gave up, or the stop came at its end: the
  // signal ends trzdiff as it would have without the builder.
  if (int stop = Interrupted()) {
    folder.Remove();
    EndBySignal(stop - 128);
  }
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
