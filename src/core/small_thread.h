// Joinable threads on a small stack, for short-lived workers that keep their data on the heap.
// A thread on the default 8 MiB stack costs more to start and end than many of these do in
// their whole life: a scan starts 64 of them every pass, also while nobody looks.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/result.h"

namespace velmaren {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kSmallThreadStackBytes = 4 * 1024 * 1024;  // sanitizers inflate frames
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::size_t kSmallThreadStackBytes = 4 * 1024 * 1024;
#else
inline constexpr std::size_t kSmallThreadStackBytes = 256 * 1024;
#endif
#else
inline constexpr std::size_t kSmallThreadStackBytes = 256 * 1024;
#endif

// Names the calling thread as `top -H`, `ps -L` and crash reports show it; the threads it starts
// take the name too. Linux keeps 15 bytes, which the compiler holds the name to. Never called on
// the main thread: its name is the process's, which `ps`, `pgrep` and the journal show.
template <std::size_t N>
void name_this_thread(const char (&name)[N]) {
  static_assert(N <= 16, "a thread name keeps at most 15 bytes");
  (void)::pthread_setname_np(::pthread_self(), name);
}

// Like std::thread, but the stack size is chosen, a refused start is a value, and dropping a
// thread that still runs joins it instead of ending the program. An exception that leaves
// `body` is dropped there: it never crosses into the joining thread.
class SmallThread {
 public:
  SmallThread() = default;
  SmallThread(SmallThread&& other) noexcept;
  SmallThread& operator=(SmallThread&& other) noexcept;
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;
  ~SmallThread();

  // The started thread, or the system's reason for refusing it.
  static Result<SmallThread> start(std::function<void()> body, std::size_t stack_bytes = kSmallThreadStackBytes);

  bool joinable() const { return thread_.has_value(); }
  void join();

 private:
  std::optional<pthread_t> thread_;
};

}  // namespace velmaren
