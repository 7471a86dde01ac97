// CheckModuleOutput and CheckOutputFolder: files and folders compared by
// device and inode, so links and other spellings of a path are caught.
#include "tools/output_check.h"

#include <sys/stat.h>

#include <filesystem>

#include "tools/diff_options.h"

namespace fs = std::filesystem;

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int Refuse(const std::string& why, std::string* error) {
  *error = "refusing to write " + why;
  return kDiffUnwritable;
}

}  // namespace

int CheckModuleOutput(const std::string& output, const std::vector<std::string>& inputs,
                      std::string* error) {
  struct stat out;
  // Nothing there, or a dangling link (which the module replaces).
  if (stat(output.c_str(), &out) != 0) return kDiffOk;
  if (!S_ISREG(out.st_mode))
    return Refuse(output + ": it exists and is not a regular file", error);
  for (const std::string& input : inputs) {
    struct stat in;
    if (stat(input.c_str(), &in) == 0 && SameFile(in, out))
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
    struct stat in;
    if (stat(input.c_str(), &in) != 0) continue;
    // Every folder from OUTDIR up to the root: also a folder reached
    // through a bind mount has the input's device and inode.
    for (fs::path p = real;; p = p.parent_path()) {
      struct stat at;
      if (stat(p.c_str(), &at) == 0 && SameFile(at, in))
        return Refuse("modules to " + outDir + ": it is " +
                          (p == real ? "the input folder " : "inside the input folder ") +
                          input,
                      error);
      if (p == p.parent_path()) break;
    }
  }
  return kDiffOk;
}
