// A Shell without windows, for running the core as a background program: events go nowhere,
// window look-ups find nothing, and GUI tasks run in order on a worker thread of their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "state/shell.h"

namespace velmaren {

class HeadlessShell : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  Status emit_to_all(std::string_view event, const json& payload) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  std::optional<std::string> focused_window() override;
  void post_to_gui(std::function<void()> task) override;

 private:
  void run_tasks();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velmaren
