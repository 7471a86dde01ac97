// ParallelFor: independent tasks spread over a few threads, with the
// threads' failures (out of memory above all) handed back to the caller.
#pragma once

#include <stddef.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Runs task(0) .. task(count - 1), in no fixed order, on the calling thread
// and up to `threads - 1` more; a thread the system cannot start is done
// without. When a task throws, the tasks not yet begun are skipped and the
// first exception is thrown again here once every thread has ended.
template <typename Task>
void ParallelFor(size_t count, unsigned threads, const Task& task) {
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&] {
    try {
      for (size_t i; (i = next++) < count;) task(i);
    } catch (...) {
      next = count;
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  size_t helpers = threads < count ? threads : count;
  std::vector<std::thread> pool;
  try {
    pool.reserve(helpers);
    for (size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
  } catch (const std::exception&) {
    // No memory or no thread left: the threads already started and this
    // one share the tasks.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}
