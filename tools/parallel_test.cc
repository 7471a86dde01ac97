// ParallelFor: every task runs once, on threads the calls share, also from
// inside a task, and a task's exception on another thread reaches the
// caller instead of ending the program.
#include "tools/parallel.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

long ThreadNumber() { return syscall(SYS_gettid); }

// Returns the number of this process's threads.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(tasks)) count += e->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

TEST(ParallelFor, RunsEveryTaskOnce) {
  struct Case {
    size_t count;
    unsigned threads;
  };
  // Many tasks; fewer tasks than threads; one thread; none.
  for (Case c : {Case{5000, 8}, Case{3, 8}, Case{1, 4}, Case{100, 1}, Case{0, 4}}) {
    std::vector<std::atomic<int>> runs(c.count);
    ParallelFor(c.count, c.threads, [&](size_t i) { ++runs[i]; });
    for (size_t i = 0; i < runs.size(); ++i)
      EXPECT_EQ(runs[i].load(), 1) << i << " of " << c.count << " on " << c.threads;
  }
}

TEST(ParallelFor, CallsShareTheirThreads) {
  // Each call waits until a second thread has taken one of its tasks, so
  // that every call has a helper; the helpers are the same few each time.
  std::set<long> seen;
  std::mutex seenLock;
  for (int call = 0; call < 100; ++call) {
    std::atomic<int> helped{0};
    const long caller = ThreadNumber();
    ParallelFor(64, 4, [&](size_t) {
      const long self = ThreadNumber();
      if (self != caller) ++helped;
      {
        std::lock_guard<std::mutex> lock(seenLock);
        seen.insert(self);
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (helped == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    });
    ASSERT_GT(helped.load(), 0) << "call " << call;
  }
  // The caller and the pool's threads (those of the other tests among them).
  EXPECT_LE(seen.size(), 20u);
}

TEST(ParallelFor, ThreadsLeftWithoutWorkEnd) {
  // They would hold their stacks and their allocators' caches for good.
  ParallelFor(64, 4, [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ThreadCount(), 1u);
}

TEST(ParallelFor, TasksMayCallItAgain) {
  std::vector<std::atomic<int>> runs(8 * 500);
  ParallelFor(8, 4, [&](size_t outer) {
    ParallelFor(500, 4, [&](size_t inner) { ++runs[outer * 500 + inner]; });
  });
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
  // The thread that threw serves the next call.
  std::atomic<int> runs{0};
  ParallelFor(1000, 4, [&](size_t) { ++runs; });
  EXPECT_EQ(runs.load(), 1000);
}

}  // namespace
