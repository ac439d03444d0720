#include "peer_client/upload_workers.h"

#include <exception>
#include <string>

#include "core/small_thread.h"

namespace velmaren {

void WorkerTask::join() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->done; });
  lock.unlock();
  state_.reset();
}

UploadWorkers::~UploadWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

Result<WorkerTask> UploadWorkers::run_erased(std::function<void()> body) {
  auto state = std::make_shared<WorkerTask::State>();
  {
    std::lock_guard lock(mutex_);
    if (idle_ <= queue_.size()) {
      try {
        threads_.emplace_back([this] { name_this_thread("vm-upload"); work(); });
      } catch (const std::exception& failure) {
        return Err(std::string("failed to start a thread: ") + failure.what());
      }
      ++idle_;
    }
    queue_.push_back(Item{std::move(body), state});
  }
  wake_.notify_one();
  return WorkerTask(std::move(state));
}

void UploadWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    try {
      item.body();
    } catch (...) {
      // The body's result slot stays empty, which its owner reports as a thread that failed.
    }
    // What the body held goes before its owner hears it ended, and the thread counts as idle by
    // then, so the owner's next run() reuses it instead of starting another.
    std::shared_ptr<WorkerTask::State> state = std::move(item.state);
    item = Item{};
    lock.lock();
    ++idle_;
    {
      std::lock_guard ended(state->mutex);
      state->done = true;
    }
    state->ended.notify_all();
  }
}

}  // namespace velmaren
