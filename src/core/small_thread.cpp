/*
 * Starts pthreads with a chosen stack size and joins them when the handle is dropped, moved over
 * or joined. start moves the body to the heap and hands that ownership to run_body on the new
 * thread, which frees it once the body ends.
 */
#include "core/small_thread.h"

#include <memory>
#include <new>
#include <utility>

#include "core/helpers.h"

namespace velmaren {
namespace {

// Any exception from the body is swallowed here, and the unique_ptr frees the body either way.
void* run_body(void* raw) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

SmallThread::SmallThread(SmallThread&& other) noexcept : thread_(std::exchange(other.thread_, std::nullopt)) {}

SmallThread& SmallThread::operator=(SmallThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

SmallThread::~SmallThread() { join(); }

Result<SmallThread> SmallThread::start(std::function<void()> body, std::size_t stack_bytes) {
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (owned == nullptr) return Err(error_to_string(ENOMEM));
  pthread_attr_t attributes;
  int started = ::pthread_attr_init(&attributes);
  pthread_t thread{};
  if (started == 0) {
    (void)::pthread_attr_setstacksize(&attributes, stack_bytes);
    started = ::pthread_create(&thread, &attributes, run_body, owned);
    ::pthread_attr_destroy(&attributes);
  }
  if (started != 0) {
    // The thread never started, so the body was never handed over and is freed here.
    delete owned;
    return Err(error_to_string(started));
  }
  SmallThread made;
  made.thread_ = thread;
  return made;
}

void SmallThread::join() {
  if (!thread_) return;
  (void)::pthread_join(*thread_, nullptr);
  // After the reset, a second join and the destructor's join do nothing.
  thread_.reset();
}

}  // namespace velmaren
