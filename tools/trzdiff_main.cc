// trzdiff: writes verified patch modules from an OLD and a NEW file, or
// from two folder trees.
#include <cstdio>
#include <new>
#include <string>

#include "common/module_format.h"
#include "tools/diff_options.h"
#include "tools/diff_setup.h"
#include "tools/host.h"
#include "tools/module_summary.h"
#include "tools/stop_signals.h"
#include "tools/tree_diff.h"
#include "tools/tree_package.h"

namespace {

// Turns the command line into one of three jobs: a module from two files, modules from two trees,
// or a package from two trees. RunTrzdiff parses the options, answers help and version at once,
// and otherwise has PrepareJob fill the shared settings before it hands over. Errors come back as
// a code with a text, which Fail prints so that the code becomes the exit code.
int Fail(int code, const std::string& message) {
  fprintf(stderr, "trzdiff: %s\n", message.c_str());
  return code;
}

int DiffFiles(const DiffOptions& options, DiffJob job) {
  job.oldPath = options.operands[0];
  job.newPath = options.operands[1];
  job.request.oldName = options.hasOldName ? options.oldName : BaseName(job.oldPath);
  job.request.newName = options.hasNewName ? options.newName : BaseName(job.newPath);
  // Without a third operand the name comes from NEW's base name, so the module lands in the
  // current folder, not beside NEW.
  job.modulePath = options.operands.size() > 2 ? options.operands[2]
                                               : ModuleNameFor(BaseName(job.newPath));
  DiffPlan plan;
  std::string error;
  // The output path is checked first, so a refused one costs no diffing, and nothing is committed
  // unless the plan succeeded.
  int code = CheckModulePath(job, &error);
  if (code == kDiffOk) code = PlanModule(job, &plan, &error);
  if (code == kDiffOk) code = CommitModule(job, plan, &error);
  if (code != kDiffOk) return Fail(code, error);
  if (options.quiet) return kDiffOk;
  printf("%s: %zu bytes, block size %u, verified\n", job.modulePath.c_str(),
         plan.module.size(), plan.blockSize);
  ByteVector oldData;
  // The module is already written, so failing to read OLD again only makes identical false and
  // leaves the exit code alone.
  bool identical = ReadInput(job.oldPath, &oldData, &error) == kDiffOk &&
                   oldData == plan.newData;
  printf("%s\n", ModuleSummary(job.request.oldName, job.request.newName, identical)
                     .c_str());
  return kDiffOk;
}

// Runs what the command line asks for. Returns the exit code.
int RunTrzdiff(int argc, char** argv) {
  DiffOptions options;
  std::string error;
  if (!ParseDiffOptions(argc, argv, &options, &error))
    return Fail(kDiffUsage, error + " (see trzdiff --help)");
  if (options.help) {
    fputs(DiffUsage(), stdout);
    return kDiffOk;
  }
  if (options.version) {
    puts("trzdiff " TRZ_VERSION_TEXT);
    return kDiffOk;
  }
  DiffJob job;
  int code = PrepareJob(options, &job, &error);
  if (code != kDiffOk) return Fail(code, error);
  // Has to come before the plain -r case: with --package there may be just two operands, and
  // operands[2] would not exist.
  if (options.recursive && !options.package.empty())
    return DiffTreesToPackage(options.operands[0], options.operands[1], options.package,
                              options.target, job, options.quiet);
  if (options.recursive)
    return DiffTrees(options.operands[0], options.operands[1], options.operands[2],
                     job, options.quiet);
  return DiffFiles(options, job);
}

}  // namespace

int main(int argc, char** argv) {
  HostReturnLargeBlocks();
  InstallStopHandlers();
  try {
    return RunTrzdiff(argc, argv);
  } catch (const std::bad_alloc&) {
    // Unwinding has removed the temporary files; this is for what is not
    // unwound, and no message may need memory.
    CleanUpForExit();
    fputs("trzdiff: out of memory\n", stderr);
    return kDiffNoMemory;
  }
}
