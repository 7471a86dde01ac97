// CheckModuleOutput and CheckOutputFolder: files and folders compared by
// device and inode, so links and other spellings of a path are caught.
#include "tools/output_check.h"

#include <filesystem>

#include "tools/diff_options.h"
#include "tools/host.h"

namespace fs = std::filesystem;

namespace {

int Refuse(const std::string& why, std::string* error) {
  *error = "refusing to write " + why;
  return kDiffUnwritable;
}

}  // namespace

int CheckModuleOutput(const std::string& output, const std::vector<std::string>& inputs,
                      std::string* error) {
  HostFileInfo out;
  // Nothing there, or a dangling link (which the module replaces).
  if (!HostStat(output, &out)) return kDiffOk;
  if (!out.regular)
    return Refuse(output + ": it exists and is not a regular file", error);
  for (const std::string& input : inputs) {
    HostFileInfo in;
    if (HostStat(input, &in) && HostSameFile(in, out))
      return Refuse(output + ": it is the same file as the input " + input, error);
  }
  return kDiffOk;
}

int CheckOutputFolder(const std::string& outDir, const std::vector<std::string>& inputs,
                      std::string* error) {
  std::error_code ec;
  // Links and ".." resolved as far as the folder exists; what does not
  // exist yet cannot be a link.
  fs::path real = fs::weakly_canonical(fs::absolute(outDir, ec), ec);
  if (ec) return kDiffOk;  // creating it will fail and say so
  for (const std::string& input : inputs) {
    HostFileInfo in;
    if (!HostStat(input, &in)) continue;
    // Every folder from OUTDIR up to the root: also a folder reached
    // through a bind mount has the input's device and inode.
    for (fs::path p = real;; p = p.parent_path()) {
      HostFileInfo at;
      if (HostStat(p.string(), &at) && HostSameFile(at, in))
        return Refuse("modules to " + outDir + ": it is " +
                          (p == real ? "the input folder " : "inside the input folder ") +
                          input,
                      error);
      if (p == p.parent_path()) break;
    }
  }
  return kDiffOk;
}
