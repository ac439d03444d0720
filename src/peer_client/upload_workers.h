// Threads for the bodies of outgoing uploads (the chunk reader, the uploaders, the progress
// reporter), kept for every file of a list send, so that a small file does not pay for
// starting and ending six threads.
//
// Threading: run() may be called from any thread. Every body gets a thread of its own at once
// (an idle one, or a new one), so bodies may wait for each other as separate threads would.
// The destructor waits for running bodies and ends the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.h"

namespace velmaren {

// One body handed to UploadWorkers; join() waits until it has ended.
class WorkerTask {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };

  WorkerTask() = default;
  explicit WorkerTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool joinable() const { return state_ != nullptr; }
  void join();

 private:
  std::shared_ptr<State> state_;
};

class UploadWorkers {
 public:
  UploadWorkers() = default;
  ~UploadWorkers();
  UploadWorkers(const UploadWorkers&) = delete;
  UploadWorkers& operator=(const UploadWorkers&) = delete;

  // Runs `body` (which must not throw) on a thread of its own; the reason when no thread can be
  // started. The body may be move-only (an uploader owns its chunk).
  template <class Body>
  Result<WorkerTask> run(Body body) {
    auto held = std::make_shared<Body>(std::move(body));
    return run_erased([held]() mutable { (*held)(); });
  }

 private:
  struct Item {
    std::function<void()> body;
    std::shared_ptr<WorkerTask::State> state;
  };
  Result<WorkerTask> run_erased(std::function<void()> body);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::size_t idle_ = 0;  // threads not running a body
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmaren
