// ParallelFor: independent tasks spread over the threads of one pool, which
// calls that follow one another share, with the threads' failures (out of
// memory above all) handed back to the caller.
#pragma once

#include <stddef.h>

#include <atomic>
#include <exception>
#include <mutex>

// One call's tasks as the pool's threads see them: each thread that joins
// takes the next task until none is left.
class ParallelJob {
 public:
  ParallelJob(size_t count, void (*run)(const void* task, size_t i), const void* task)
      : count_(count), run_(run), task_(task) {}
  ParallelJob(const ParallelJob&) = delete;
  ParallelJob& operator=(const ParallelJob&) = delete;

  // Runs tasks until none is left. When one throws, the tasks not yet
  // begun are skipped and the first exception is kept for the caller.
  void Work();
  // Throws the first exception a task threw, if any.
  void Rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  friend class ThreadPool;
  const size_t count_;
  void (*const run_)(const void* task, size_t i);
  const void* const task_;
  std::atomic<size_t> next_{0};
  std::mutex failureLock_;
  std::exception_ptr failure_;
  // The pool's, under its lock: threads that may still join, threads at
  // work on it, and the next job waiting for threads.
  size_t open_ = 0;
  size_t active_ = 0;
  ParallelJob* queued_ = nullptr;
};

// Runs `job` on the calling thread and up to `helpers` of the pool's
// threads, starting threads where too few are idle (a thread the system
// cannot start is done without), and returns once every thread that joined
// has left it. A call from inside a task is served the same way.
void RunOnPool(ParallelJob* job, size_t helpers);

// Runs task(0) .. task(count - 1), in no fixed order, on the calling thread
// and up to `threads - 1` of the pool's. When a task throws, the tasks not
// yet begun are skipped and the first exception is thrown again here once
// every thread has left the call.
template <typename Task>
void ParallelFor(size_t count, unsigned threads, const Task& task) {
  if (count == 0) return;
  ParallelJob job(count, [](const void* t, size_t i) { (*static_cast<const Task*>(t))(i); },
                  &task);
  const size_t helpers = (threads < count ? threads : count);
  RunOnPool(&job, helpers > 0 ? helpers - 1 : 0);
  job.Rethrow();
}
