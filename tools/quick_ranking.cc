// QuickCosts: the quick beam's (size, stretch) tasks on a few threads, the
// sizes that lead after the first stretches carried on before all are in.
#include "tools/quick_estimate.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tools/parallel.h"

namespace {

// Hands out the tasks: first every size's first stretches (every third),
// then the rest of the kept sizes' stretches. While the first are still
// running, a thread with nothing else to do goes on with a size whose
// first stretches are all in and that is kept unless one still running
// comes out well ahead of it (its later results are dropped then).
class QuickTasks {
 public:
  QuickTasks(size_t sizes, size_t stretches, double keepShare)
      : count_(stretches), keepShare_(keepShare), costs_(sizes * stretches, 0),
        firstLeft_(sizes, 0), next_(sizes, 0), kept_(sizes, 0) {
    for (size_t i = 0; i < sizes; ++i)
      for (size_t j = 0; j < stretches; ++j)
        if (First(j)) {
          first_.push_back(i * stretches + j);
          ++firstLeft_[i];
        }
    running_ = first_.size();
  }

  // Stores the next task (size * stretches + stretch) in `task` and returns
  // true; returns false when none is left or one has failed. Waits while
  // there is none yet but first ones are still running.
  bool Take(size_t* task) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      if (failed_) return false;
      if (handed_ < first_.size()) {
        *task = first_[handed_++];
        return true;
      }
      const size_t size = running_ == 0 ? Kept() : Leading();
      if (size != SIZE_MAX) {
        *task = size * count_ + Later(next_[size]++);
        return true;
      }
      if (running_ == 0) return false;
      wake_.wait(lock);
    }
  }

  // Records the cost of `task`.
  void Done(size_t task, uint64_t cost) {
    std::lock_guard<std::mutex> lock(lock_);
    costs_[task] = cost;
    if (!First(task % count_)) return;
    --firstLeft_[task / count_];
    if (--running_ == 0) Decide();
    wake_.notify_all();
  }

  void Fail() {
    std::lock_guard<std::mutex> lock(lock_);
    failed_ = true;
    wake_.notify_all();
  }

  // Returns the costs by size, those of sizes left out 2^62 more than the
  // first stretches' (no cost of a search comes near 2^62).
  std::vector<uint64_t> Costs() const {
    std::vector<uint64_t> out(kept_.size());
    for (size_t i = 0; i < kept_.size(); ++i) {
      uint64_t sum = 0;
      for (size_t j = 0; j < count_; ++j)
        if (kept_[i] || First(j)) sum += costs_[i * count_ + j];
      out[i] = kept_[i] ? sum : (uint64_t{1} << 62) + sum;
    }
    return out;
  }

 private:
  static bool First(size_t j) { return j % 3 == 0; }
  // Returns the k-th stretch that is not a first one.
  static size_t Later(size_t k) { return k / 2 * 3 + 1 + k % 2; }
  size_t LaterCount() const { return count_ - (count_ + 2) / 3; }

  uint64_t FirstTotal(size_t i) const {
    uint64_t total = 0;
    for (size_t j = 0; j < count_; j += 3) total += costs_[i * count_ + j];
    return total;
  }
  bool Near(uint64_t total, uint64_t best) const {
    return total - best <= best * keepShare_;
  }
  // The sizes within keepShare of the best on the first stretches go on.
  void Decide() {
    uint64_t best = UINT64_MAX;
    for (size_t i = 0; i < kept_.size(); ++i) best = std::min(best, FirstTotal(i));
    for (size_t i = 0; i < kept_.size(); ++i) kept_[i] = Near(FirstTotal(i), best);
  }
  // Returns the first kept size with a stretch left, or SIZE_MAX.
  size_t Kept() const {
    for (size_t i = 0; i < kept_.size(); ++i)
      if (kept_[i] && next_[i] < LaterCount()) return i;
    return SIZE_MAX;
  }
  // Returns, of the sizes whose first stretches are all in, the cheapest
  // with a stretch left if it is near the best of them, or SIZE_MAX.
  size_t Leading() const {
    size_t lead = SIZE_MAX;
    uint64_t best = UINT64_MAX, leadTotal = 0;
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (firstLeft_[i] != 0) continue;
      const uint64_t total = FirstTotal(i);
      best = std::min(best, total);
      if (next_[i] < LaterCount() && (lead == SIZE_MAX || total < leadTotal)) {
        lead = i;
        leadTotal = total;
      }
    }
    return lead != SIZE_MAX && Near(leadTotal, best) ? lead : SIZE_MAX;
  }

  const size_t count_;
  const double keepShare_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<uint64_t> costs_;
  std::vector<size_t> first_;     // the first tasks, small sizes first
  std::vector<size_t> firstLeft_; // per size, its first tasks not done
  std::vector<size_t> next_;      // per size, its later stretches handed out
  std::vector<uint8_t> kept_;     // per size, once the first are all done
  size_t handed_ = 0, running_ = 0;  // first tasks handed out; not done
  bool failed_ = false;
};

}  // namespace

std::vector<uint64_t> QuickCosts(const PatchInput& input, const OldIndex& index,
                                 const std::vector<uint32_t>& sizes, const BeamSettings& beam,
                                 double share, double keepShare, unsigned threads) {
  const std::vector<Stretch> stretches = SampleStretches(input.newSize, share);
  QuickTasks tasks(sizes.size(), stretches.size(), keepShare);
  // One worker a thread, each taking tasks until none is left.
  threads = std::max(threads, 1u);
  ParallelFor(threads, threads, [&](size_t) {
    for (size_t t; tasks.Take(&t);) {
      PatchInput in = input;
      in.blockSize = static_cast<uint16_t>(sizes[t / stretches.size()]);
      try {
        tasks.Done(t, EstimateCost(in, index, beam, stretches[t % stretches.size()]));
      } catch (...) {
        tasks.Fail();
        throw;
      }
    }
  });
  return tasks.Costs();
}
