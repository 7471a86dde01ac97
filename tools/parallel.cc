// The pool behind ParallelFor: threads started as calls need them, each
// waiting a while for a job that wants helpers, all joined by the end.
#include "tools/parallel.h"

#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/host.h"

void ParallelJob::Work() {
  try {
    for (size_t i; (i = next_++) < count_;) run_(task_, i);
  } catch (...) {
    next_ = count_;
    std::lock_guard<std::mutex> lock(failureLock_);
    if (!failure_) failure_ = std::current_exception();
  }
}

// How long a thread waits for work before it ends: calls that follow one
// another closely share threads; a stretch of work on one thread lets them
// go.
const std::chrono::milliseconds kIdleEnd(5);

class ThreadPool {
 public:
  static ThreadPool& Get() {
    static ThreadPool pool;
    return pool;
  }

  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();  // the program ends from a task on this very thread
      else
        t.join();
    }
  }

  void Run(ParallelJob* job, size_t helpers) {
    Offer(job, helpers);
    job->Work();
    Close(job);
  }

 private:
  ThreadPool() = default;

  // Queues `job` for `helpers` threads, waking idle ones, and starts
  // threads for the helpers no idle thread is left for; each starts on
  // `job` at once, as the caller goes on starting the next.
  void Offer(ParallelJob* job, size_t helpers) {
    std::lock_guard<std::mutex> lock(lock_);
    job->open_ = helpers;
    ParallelJob** end = &first_;
    while (*end) end = &(*end)->queued_;
    *end = job;
    open_ += helpers;
    Reap();
    // The pool's threads take no signal sent to the process: the stop
    // handlers run where the stop signals may be held back while a
    // temporary file is made.
    HostWithoutProcessSignals([this, job] {
      while (job->open_ > 0 && idle_ < open_) {
        try {
          threads_.emplace_back([this, job] { Serve(job); });
        } catch (const std::system_error&) {
          return;  // no thread left: those there and the caller share the tasks
        } catch (const std::bad_alloc&) {
          return;
        }
        Join(job);
      }
    });
    // One idle thread a helper left: waking all would have the rest
    // contend for the lock only to wait again.
    for (size_t k = 0; k < job->open_; ++k) wake_.notify_one();
  }

  // Counts a thread in on `job` (the pool's lock held).
  void Join(ParallelJob* job) {
    if (--job->open_ == 0) Unqueue(job);
    --open_;
    ++job->active_;
  }

  // Takes `job` off the queue, so that no thread joins it any more, and
  // waits for the threads that did to leave it.
  void Close(ParallelJob* job) {
    std::unique_lock<std::mutex> lock(lock_);
    if (job->open_ > 0) {
      open_ -= job->open_;
      job->open_ = 0;
      Unqueue(job);
    }
    done_.wait(lock, [job] { return job->active_ == 0; });
  }

  // Joins the threads that ended for want of work.
  void Reap() {
    for (const std::thread::id& id : ended_)
      for (size_t t = 0; t < threads_.size(); ++t)
        if (threads_[t].get_id() == id) {
          threads_[t].join();
          threads_[t] = std::move(threads_.back());
          threads_.pop_back();
          break;
        }
    ended_.clear();
  }

  void Unqueue(ParallelJob* job) {
    for (ParallelJob** at = &first_; *at; at = &(*at)->queued_)
      if (*at == job) {
        *at = job->queued_;
        job->queued_ = nullptr;
        return;
      }
  }

  // A pool thread: works on `start`, which counted it in already, then
  // joins the first job that wants helpers, works on it until its tasks
  // are taken, and waits for the next.
  void Serve(ParallelJob* start) {
    start->Work();
    std::unique_lock<std::mutex> lock(lock_);
    ++idle_;
    if (--start->active_ == 0) done_.notify_all();
    for (;;) {
      if (!wake_.wait_for(lock, kIdleEnd, [this] { return stopping_ || first_ != nullptr; })) {
        // No work for a while: the thread ends, and gives back what it
        // holds for itself (the allocator's cache of small blocks, the
        // stack its tasks grew).
        --idle_;
        ended_.push_back(std::this_thread::get_id());
        return;
      }
      if (stopping_) return;
      ParallelJob* job = first_;
      Join(job);
      --idle_;
      lock.unlock();
      job->Work();
      lock.lock();
      ++idle_;
      if (--job->active_ == 0) done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;  // a job was queued, or the pool ends
  std::condition_variable done_;  // a job's last thread left it
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;  // threads that ended, not yet joined
  ParallelJob* first_ = nullptr;  // jobs that want helpers, oldest first
  size_t open_ = 0;  // helpers the queued jobs still want
  size_t idle_ = 0;  // threads on no job
  bool stopping_ = false;
};

void RunOnPool(ParallelJob* job, size_t helpers) {
  if (helpers == 0) {
    job->Work();
    return;
  }
  ThreadPool::Get().Run(job, helpers);
}
