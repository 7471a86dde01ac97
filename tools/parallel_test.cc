// ParallelFor: every task runs once, and a task's exception on another
// thread reaches the caller instead of ending the program.
#include "tools/parallel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>

namespace {

TEST(ParallelFor, RunsEveryTaskOnce) {
  std::vector<std::atomic<int>> runs(5000);
  ParallelFor(runs.size(), 8, [&](size_t i) { ++runs[i]; });
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

TEST(ParallelFor, AThreadsOutOfMemoryReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> thrown{false};
  bool caught = false;
  try {
    ParallelFor(1000, 4, [&](size_t) {
      if (std::this_thread::get_id() != caller) {
        thrown = true;
        throw std::bad_alloc();
      }
      // The caller waits for a helper thread to take a task.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!thrown && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    });
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(caught);
}

}  // namespace
