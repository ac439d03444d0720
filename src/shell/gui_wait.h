// Runs a task on the GUI thread and waits for its answer, for the Shell queries that only the
// GUI thread can answer. Called from dispatcher workers that hold no lock; the GUI thread never
// waits for a worker, so the wait ends. A task called on the GUI thread itself runs at once.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "core/result.h"

namespace velmaren {

// How long a worker waits for the GUI thread before it gives up on an answer.
inline constexpr std::chrono::seconds kGuiAnswerTimeout{10};

template <class T>
Result<T> run_on_gui_and_wait(QObject* context, std::function<Result<T>()> task,
                              std::optional<std::chrono::milliseconds> timeout = kGuiAnswerTimeout) {
  if (QThread::currentThread() == context->thread()) return task();
  auto answer = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = answer->get_future();
  QMetaObject::invokeMethod(context, [answer, task = std::move(task)] {
    try {
      answer->set_value(task());
    } catch (...) {
      answer->set_value(Err("the window system failed to answer"));
    }
  }, Qt::QueuedConnection);
  if (timeout && future.wait_for(*timeout) != std::future_status::ready) {
    return Err("the window system did not answer in time");
  }
  return future.get();
}

}  // namespace velmaren
