// DiffTrees: walk both trees, sort each NEW file into unchanged, changed or
// new, and write a module for each change; a new file is built from the
// unchanged file that gives the smallest module.
#include "tools/tree_diff.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "tools/diff_options.h"
#include "tools/diff_setup.h"
#include "tools/host.h"
#include "tools/output_check.h"

namespace fs = std::filesystem;

namespace {

// New files try this many unchanged files as their OLD file.
const size_t kSourceTries = 3;

// Returns the regular files under `root` by relative path ("/" separated).
// Returns false when the folder cannot be read.
bool ListTree(const std::string& root, std::set<std::string>* files) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return false;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec))
      files->insert(fs::relative(it->path(), root, ec).generic_string());
  return !ec;
}

std::string DosName(const std::string& relative) {
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

bool SameContents(const std::string& a, const std::string& b) {
  HostFileInfo ia, ib;
  if (!HostStat(a, &ia) || !HostStat(b, &ib) || ia.size != ib.size) return false;
  ByteVector x, y;
  std::string ignored;
  return ReadInput(a, &x, &ignored) == kDiffOk &&
         ReadInput(b, &y, &ignored) == kDiffOk && x == y;
}

// A module file name in OUTDIR, flat and unique within the run, and one
// that the builder takes as it stands, without wildcards.
std::string ModuleFileFor(const std::string& relative, std::set<std::string>* used) {
  std::string flat = relative;
  for (char& c : flat)
    if (c == '/' || c == '*' || c == '?') c = '_';
  std::string name = ModuleNameFor(flat);
  for (int n = 1; used->count(name); ++n)
    name = ModuleNameFor(flat) .substr(0, ModuleNameFor(flat).size() - 4) + "~" +
           std::to_string(n) + ".TRZ";
  used->insert(name);
  return name;
}

// The unchanged files most likely to serve as OLD for `relative`: same
// extension first, then the closest size; empty files never (their CRC is
// the one of a missing file).
std::vector<std::string> SourcesFor(const std::string& newPath,
                                    const std::vector<std::string>& unchanged,
                                    const std::string& oldDir) {
  auto ext = [](const std::string& p) { return fs::path(p).extension().string(); };
  auto sizeOf = [](const std::string& p) {
    HostFileInfo info;
    return HostStat(p, &info) ? info.size : 0;
  };
  uint64_t size = sizeOf(newPath);
  std::vector<std::pair<std::pair<int, uint64_t>, std::string>> ranked;
  for (const std::string& u : unchanged) {
    uint64_t s = sizeOf(oldDir + "/" + u);
    if (s == 0) continue;
    int sameExt = ext(u) == ext(newPath) ? 0 : 1;
    ranked.push_back({{sameExt, s > size ? s - size : size - s}, u});
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < ranked.size() && i < kSourceTries; ++i)
    out.push_back(ranked[i].second);
  return out;
}

struct TreeRun {
  std::string oldDir, newDir, outDir;
  const DiffJob* base;
  bool quiet;
  std::set<std::string> usedNames;
  int result = kDiffOk;

  void Note(int code, const std::string& message) {
    fprintf(stderr, "trzdiff: %s\n", message.c_str());
    if (result == kDiffOk) result = code;
  }

  // Plans a module for `relative` from each of `sources` (OLD paths
  // relative to OLDDIR) and commits the smallest.
  void Write(const std::string& relative, const std::vector<std::string>& sources) {
    DiffJob bestJob;
    DiffPlan bestPlan;
    std::string file = ModuleFileFor(relative, &usedNames);
    for (const std::string& source : sources) {
      DiffJob job = *base;
      job.oldPath = oldDir + "/" + source;
      job.newPath = newDir + "/" + relative;
      job.modulePath = outDir + "/" + file;
      job.request.oldName = DosName(source);
      job.request.newName = DosName(relative);
      DiffPlan plan;
      std::string error;
      int code = CheckModulePath(job, &error);
      if (code == kDiffOk) code = PlanModule(job, &plan, &error);
      if (code != kDiffOk) return Note(code, error);
      if (bestPlan.module.empty() || plan.module.size() < bestPlan.module.size()) {
        bestJob = job;
        bestPlan = std::move(plan);
      }
    }
    std::string error;
    int code = CommitModule(bestJob, bestPlan, &error);
    if (code != kDiffOk) return Note(code, error);
    if (!quiet)
      printf("%s: %s from %s, %zu bytes\n", file.c_str(),
             bestJob.request.newName.c_str(), bestJob.request.oldName.c_str(),
             bestPlan.module.size());
  }
};

}  // namespace

int DiffTrees(const std::string& oldDir, const std::string& newDir,
              const std::string& outDir, const DiffJob& base, bool quiet) {
  std::set<std::string> oldFiles, newFiles;
  if (!ListTree(oldDir, &oldFiles) || !ListTree(newDir, &newFiles)) {
    fprintf(stderr, "trzdiff: cannot read the folder %s\n",
            ListTree(oldDir, &oldFiles) ? newDir.c_str() : oldDir.c_str());
    return kDiffUnreadable;
  }
  std::string refused;
  if (CheckOutputFolder(outDir, {oldDir, newDir}, &refused) != kDiffOk) {
    fprintf(stderr, "trzdiff: %s\n", refused.c_str());
    return kDiffUnwritable;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir, ec)) {
    fprintf(stderr, "trzdiff: cannot create the folder %s\n", outDir.c_str());
    return kDiffUnwritable;
  }
  TreeRun run{oldDir, newDir, outDir, &base, quiet, {}};
  std::vector<std::string> unchanged, changed, added;
  for (const std::string& f : newFiles) {
    // A stored name's backslash separates folders: such a file cannot be
    // named in a module, nor serve as the OLD file of another.
    bool nameable = f.find('\\') == std::string::npos;
    bool isNew = !oldFiles.count(f);
    if (!isNew && SameContents(oldDir + "/" + f, newDir + "/" + f)) {
      if (nameable) unchanged.push_back(f);
    } else if (!nameable) {
      run.Note(kDiffIncomplete, "cannot express " + f + ": a module reads \\ in a name as /");
    } else {
      (isNew ? added : changed).push_back(f);
    }
  }
  for (const std::string& f : changed) run.Write(f, {f});
  for (const std::string& f : added) {
    std::string folder = fs::path(f).parent_path().generic_string();
    std::vector<std::string> sources = SourcesFor(newDir + "/" + f, unchanged, oldDir);
    if (!folder.empty() && !fs::is_directory(oldDir + "/" + folder, ec))
      run.Note(kDiffIncomplete, "cannot express " + f + ": its folder is new");
    else if (sources.empty())
      run.Note(kDiffIncomplete, "cannot express " + f +
                                    ": no unchanged, non-empty file to build it from");
    else
      run.Write(f, sources);
  }
  for (const std::string& f : oldFiles)
    if (!newFiles.count(f))
      run.Note(kDiffIncomplete, "cannot express " + f + ": deleted in " + newDir);
  return run.result;
}
