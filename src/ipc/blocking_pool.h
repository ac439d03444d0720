// The pool that page commands run on. A job that blocks (a database lock, a peer socket, a
// child process, an upload that takes minutes) holds its thread, so the pool never makes a job
// wait behind a blocked one: when no thread is idle it starts another, up to a generous cap,
// and threads beyond the initial ones end after a while without work.
//
// Threading: submit() may be called from any thread, the GUI thread included; it never waits
// for a job. stop() (also run by the destructor) lets queued and running jobs finish, then
// joins every thread; jobs submitted after stop() are dropped. A job must not throw: callers
// catch inside the job (IpcEntry does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmaren::ipc {

struct BlockingPoolLimits {
  // Threads started with the pool and kept for its whole life.
  std::size_t initial_threads = 4;
  // No more threads than this; further jobs queue until a thread is free.
  std::size_t max_threads = 512;
  // A thread beyond the initial ones ends after this long without a job.
  std::chrono::milliseconds idle_timeout{10'000};
};

class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolLimits limits = {});
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; starts a thread when none is idle. Returns at once.
  void submit(std::function<void()> job);
  void stop();

  // Threads alive now (for tests and diagnostics).
  std::size_t thread_count() const;

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  void start_worker_locked(bool permanent);
  void run(std::list<Worker>::iterator self, bool permanent);
  void reap_finished_locked(std::list<std::thread>& out);

  const BlockingPoolLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<Worker> workers_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace velmaren::ipc
