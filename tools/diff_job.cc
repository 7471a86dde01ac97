// PlanModule and CommitModule.
#include "tools/diff_job.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/crc32.h"
#include "common/module_format.h"
#include "tools/coded_search.h"
#include "tools/diff_options.h"
#include "tools/host.h"
#include "tools/output_check.h"
#include "tools/parallel.h"
#include "tools/progress_text.h"
#include "tools/quick_estimate.h"
#include "tools/stop_signals.h"

namespace {

// The share of NEW in step with OLD from which the index is lazy.
const double kLazyShare = 0.95;

// The size of NEW from which OLD and NEW are read on two threads.
const uint64_t kSideBySideBytes = 1u << 20;

// Progress lines on standard error, once the work has taken a moment.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::string label)
      : enabled_(enabled), label_(std::move(label)),
        start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() {
    if (shown_) fprintf(stderr, "\r%*s\r", kWidth, "");
  }
  // Shows where the search stands (see ProgressText); its time is counted
  // from the first report.
  void Phase(const SearchProgress& p) {
    auto now = std::chrono::steady_clock::now();
    if (!searching_) {
      searching_ = true;
      searchStart_ = now;
    }
    if (phase_ != p.phase || p.done == 0) {
      phase_ = p.phase;
      phaseStart_ = now;
    }
    auto seconds = [&](std::chrono::steady_clock::time_point since) {
      return std::chrono::duration<double>(now - since).count();
    };
    Show(ProgressText(p, seconds(phaseStart_), seconds(searchStart_)));
  }
  // Draws the line, at most ten times a second unless the text's start
  // (the phase) changes.
  void Show(const std::string& what) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!shown_ && now - start_ < std::chrono::milliseconds(500)) return;
    std::string head = what.substr(0, what.find(','));
    if (shown_ && head == shownHead_ && now - shownAt_ < std::chrono::milliseconds(100)) return;
    shown_ = true;
    shownHead_ = head;
    shownAt_ = now;
    // A long name gives way to the text, which ends in the time left.
    const size_t width = kWidth;
    std::string line = label_ + ": " + what;
    if (line.size() > width && what.size() + 8 < width)
      line = label_.substr(0, width - what.size() - 5) + "...: " + what;
    fprintf(stderr, "\r%-*.*s", kWidth, kWidth, line.c_str());
    fflush(stderr);
  }

 private:
  static const int kWidth = 79;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  std::string phase_, shownHead_;
  bool searching_ = false;
  std::chrono::steady_clock::time_point start_, phaseStart_, searchStart_, shownAt_;
};

int CheckTexts(const ModuleRequest& r, std::string* error) {
  if (r.oldName.size() > kMaxName || r.newName.size() > kMaxName)
    *error = "a file name longer than 255 characters cannot be stored";
  else if (r.producer.size() > kMaxProducer)
    *error = "the producer text is longer than 255 characters";
  else if (r.comment.size() > kMaxComment)
    *error = "the comment is longer than 2047 characters";
  else if (r.oldName.empty() || r.newName.empty())
    *error = "a stored file name is empty";
  return error->empty() ? kDiffOk : kDiffTooLong;
}

}  // namespace

int ReadInput(const std::string& path, ByteVector* data, std::string* error) {
  switch (HostReadFile(path, 0xFFFFFFFFull, data)) {
    case 0:
      return kDiffOk;
    case 2:
      *error = path + " is 4 GiB or more; module sizes are 32-bit";
      return kDiffTooLarge;
    default:
      *error = "cannot read " + path;
      return kDiffUnreadable;
  }
}

int PlanModule(const DiffJob& job, DiffPlan* plan, std::string* error) {
  ModuleRequest request = job.request;
  HostFileInfo info;
  // The times are taken before reading: reading may move the access time.
  const bool stated = HostStat(job.newPath, &info);
  if (!job.hasTime && stated) {
    request.accessTime = static_cast<int32_t>(info.accessTime);
    request.modifyTime = static_cast<int32_t>(info.modifyTime);
  }
  int code = CheckTexts(request, error);
  if (code != kDiffOk) return code;
  // OLD and NEW read side by side unless NEW is small (a thread would cost
  // more than it saves); OLD's failure is told first, as when they are read
  // in turn.
  ByteVector oldData;
  std::string newError;
  int newCode = kDiffOk;
  const bool sideBySide = stated && info.size >= kSideBySideBytes && job.search.threads > 1;
  ParallelFor(2, sideBySide ? 2 : 1, [&](size_t i) {
    if (i == 0) code = ReadInput(job.oldPath, &oldData, error);
    if (i == 1) newCode = ReadInput(job.newPath, &plan->newData, &newError);
  });
  if (code == kDiffOk && newCode != kDiffOk) {
    code = newCode;
    *error = newError;
  }
  if (code != kDiffOk) return code;

  // The CRC-32s on a thread of their own, beside the index and the search.
  // Without a thread, AssembleModule takes them itself.
  InputCrcs crcs = {};
  std::thread crcThread;
  try {
    crcThread = std::thread([&] {
      crcs = {Crc32Buffer(oldData.data(), static_cast<uint32_t>(oldData.size()), 0),
              Crc32Buffer(plan->newData.data(), static_cast<uint32_t>(plan->newData.size()), 0)};
    });
  } catch (const std::system_error&) {
  }
  const bool crcsTaken = crcThread.joinable();
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joinCrcs{crcThread};
  ProgressLine progress(job.progress, "trzdiff " + request.newName);
  progress.Show("indexing OLD");
  uint32_t oldSize = static_cast<uint32_t>(oldData.size());
  uint32_t seekLimit = request.coded ? 0xFFFFFFFFu : kMaxSeekPosition;
  // Where NEW is nearly all in step with OLD, the beams look up few blocks,
  // and the index sorts only the buckets they reach.
  const bool lazy = !job.search.best &&
                    InStepShare(oldData.data(), oldSize, plan->newData.data(),
                                static_cast<uint32_t>(plan->newData.size())) >= kLazyShare;
  OldIndex index(oldData.data(), oldSize,
                 oldSize == 0 ? 0 : std::min(oldSize - 1, seekLimit),
                 job.search.threads, lazy);
  PatchInput input = {oldData.data(), oldSize, plan->newData.data(),
                      static_cast<uint32_t>(plan->newData.size()), 1, seekLimit};
  if (request.coded) input.costs = CodedCosts();
  SearchSettings search = job.search;
  search.indexSpent = [&] { index.Release(); };
  search.progress = [&](const SearchProgress& p) { progress.Phase(p); };
  BlockChoice choice = request.coded
                           ? SearchCodedBlocks(input, index, search, &request.flagShift)
                           : SearchBlocks(input, index, search);
  index.Release();
  input.blockSize = choice.blockSize;
  plan->blockSize = choice.blockSize;
  if (crcsTaken) crcThread.join();
  if (AssembleModule(request, input, choice.blocks, &plan->module,
                     crcsTaken ? &crcs : nullptr, job.search.threads) != kEncodeOk) {
    *error = "internal error: the chosen blocks do not encode";
    return kDiffMismatch;
  }
  return kDiffOk;
}

int CheckModulePath(const DiffJob& job, std::string* error) {
  std::vector<std::string> inputs = job.textFiles;
  inputs.push_back(job.oldPath);
  inputs.push_back(job.newPath);
  return CheckModuleOutput(job.modulePath, inputs, error);
}

int CommitModule(const DiffJob& job, const DiffPlan& plan, std::string* error) {
  int code = CheckModulePath(job, error);
  if (code != kDiffOk) return code;
  TemporaryFile module, scratch;
  if (!module.Create(job.modulePath, "tmp") ||
      !module.WriteAndClose(plan.module.data(), plan.module.size()) ||
      !scratch.Create(job.modulePath, "chk")) {
    *error = "cannot write " + job.modulePath;
    return kDiffUnwritable;
  }
  if (!VerifyModule(module.name(), job.oldPath, job.request.password, plan.newData,
                    scratch.name())) {
    *error = "verification failed: the module does not rebuild " + job.newPath;
    return kDiffMismatch;
  }
  if (!module.MoveTo(job.modulePath)) {
    *error = "cannot write " + job.modulePath;
    return kDiffUnwritable;
  }
  return kDiffOk;
}
