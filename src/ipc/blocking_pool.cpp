#include "ipc/blocking_pool.h"

#include <algorithm>

#include "core/small_thread.h"

namespace velmaren::ipc {

BlockingPool::BlockingPool(BlockingPoolLimits limits) : limits_(limits) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < limits_.initial_threads; ++i) start_worker_locked(true);
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::start_worker_locked(bool permanent) {
  workers_.emplace_front();
  auto self = workers_.begin();
  ++alive_;
  self->thread = std::thread([this, self, permanent] { name_this_thread("vm-page"); run(self, permanent); });
}

void BlockingPool::reap_finished_locked(std::list<std::thread>& out) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      out.push_back(std::move(it->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void BlockingPool::submit(std::function<void()> job) {
  std::list<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    reap_finished_locked(ended);
    // Every idle thread may already be spoken for by an earlier job still in the queue.
    if (idle_ < jobs_.size() && alive_ < std::max<std::size_t>(limits_.max_threads, 1)) {
      start_worker_locked(false);
    }
  }
  wake_.notify_one();
  // Threads that ended on their idle timeout have returned from run(); joining is immediate.
  for (auto& thread : ended) thread.join();
}

void BlockingPool::run(std::list<Worker>::iterator self, bool permanent) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool has_work;
    if (permanent) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      has_work = !jobs_.empty();
    } else {
      has_work = wake_.wait_for(lock, limits_.idle_timeout, [&] { return stopping_ || !jobs_.empty(); }) &&
                 !jobs_.empty();
    }
    --idle_;
    if (!has_work) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  --alive_;
  self->finished = true;
}

void BlockingPool::stop() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers keep running the queue until it is empty, so a job handed over is never lost.
  {
    std::unique_lock lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

}  // namespace velmaren::ipc
