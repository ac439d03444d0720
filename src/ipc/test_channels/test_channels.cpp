/*
 * Wraps another dispatcher with test-only channels. invoke answers the four test channels itself
 * and passes every other channel on, and send can hold back the first renderer-ready. The held
 * arguments sit under hold_mutex_ until test-release-ready takes them and hands them to the
 * wrapped dispatcher's send. After that, holding_ stays false and later renderer-ready calls go
 * straight through.
 */
#include "ipc/test_channels/test_channels.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ipc/ipc_request.h"

namespace velmaren::ipc {
namespace {

constexpr std::int64_t kMaxDelayMs = 60'000;
constexpr std::int64_t kMaxEmitThreads = 64;
constexpr std::int64_t kMaxEmitsPerThread = 1'000'000;
constexpr std::chrono::seconds kReleaseWait{15};

// Out-of-range values fall back rather than clamp: a delay of 70000 gives 0, and 100 threads gives
// 1.
std::int64_t int_arg(const json& args, std::size_t index, std::int64_t fallback, std::int64_t low,
                     std::int64_t high) {
  const json value = ipc_arg(args, index);
  if (!value.is_number_integer()) return fallback;
  const std::int64_t number = value.get<std::int64_t>();
  if (number < low || number > high) return fallback;
  return number;
}

IpcReply delay(const json& args) {
  const std::int64_t ms = int_arg(args, 0, 0, 0, kMaxDelayMs);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return ipc_arg(args, 1);
}

IpcReply emit_numbered(const IpcCaller& caller, const json& args) {
  const std::int64_t threads = int_arg(args, 0, 1, 1, kMaxEmitThreads);
  const std::int64_t count = int_arg(args, 1, 0, 0, kMaxEmitsPerThread);
  const json name = ipc_arg(args, 2);
  const std::string event = name.is_string() ? name.get<std::string>() : "test-event";
  // Each emitter keeps its own times, so that measuring adds no shared state to what is measured.
  std::vector<std::vector<std::int64_t>> times(static_cast<std::size_t>(threads));
  std::vector<std::int64_t> sent_counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> emitters;
  for (std::int64_t emitter = 0; emitter < threads; ++emitter) {
    // Each thread writes only its own slot of times and sent_counts, so the vectors captured by
    // reference need no lock. The join below makes the results visible.
    emitters.emplace_back([&, emitter] {
      auto& own = times[static_cast<std::size_t>(emitter)];
      own.reserve(static_cast<std::size_t>(count));
      for (std::int64_t seq = 0; seq < count; ++seq) {
        const auto start = std::chrono::steady_clock::now();
        const Status sent = caller.app.emit(event, json{{"emitter", emitter}, {"seq", seq}});
        own.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                          .count());
        // Only emits whose Status is success are counted; failed ones are still timed.
        if (sent) ++sent_counts[static_cast<std::size_t>(emitter)];
      }
    });
  }
  for (auto& thread : emitters) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& own : times) all.insert(all.end(), own.begin(), own.end());
  // Sorting all samples lets the quantiles be read by index.
  std::sort(all.begin(), all.end());
  auto quantile = [&](double q) {
    // The index is q times (n - 1), truncated. With 1000 samples, p99 reads index 989 and p999
    // reads index 998.
    return all.empty() ? std::int64_t{0} : all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
  };
  std::int64_t emitted = 0;
  for (const std::int64_t sent : sent_counts) emitted += sent;
  // overOneMsEmits counts the samples strictly above 1000 microseconds, found with upper_bound in
  // the sorted list.
  return json{{"success", true},
              {"emitted", emitted},
              {"maxEmitMicros", all.empty() ? 0 : all.back()},
              {"p99EmitMicros", quantile(0.99)},
              {"p999EmitMicros", quantile(0.999)},
              {"overOneMsEmits", all.end() - std::upper_bound(all.begin(), all.end(), std::int64_t{1000})}};
}

IpcReply emit_payload(const IpcCaller& caller, const json& args) {
  const json name = ipc_arg(args, 0);
  // An empty or non-text name answers failure without emitting.
  if (!name.is_string() || name.get<std::string>().empty()) return json{{"error", "no event name"}, {"success", false}};
  if (Status sent = caller.app.emit(name.get<std::string>(), ipc_arg(args, 1)); !sent) {
    return json{{"error", sent.error()}, {"success", false}};
  }
  return json{{"success", true}};
}

}  // namespace

TestChannelDispatcher::TestChannelDispatcher(std::shared_ptr<IpcDispatcher> inner, bool hold_renderer_ready)
    : inner_(std::move(inner)), holding_(hold_renderer_ready) {}

IpcReply TestChannelDispatcher::release_ready(const IpcCaller& caller, AppState& state) {
  std::optional<json> held;
  {
    std::unique_lock lock(hold_mutex_);
    // Without a hold, or after the first release, this answers released false and sends nothing.
    if (!holding_) return json{{"success", true}, {"released", false}};
    // The page may not have come that far yet.
    if (!held_came_.wait_for(lock, kReleaseWait, [this] { return held_.has_value(); })) {
      return json{{"success", false}, {"error", "no renderer-ready came"}};
    }
    // Clearing holding_ here, under the lock, makes any later renderer-ready pass straight through
    // send.
    holding_ = false;
    held.swap(held_);
  }
  // The inner send runs after the lock is released, so a renderer-ready that arrives meanwhile
  // does not wait on hold_mutex_.
  IpcReply sent = inner_->send(caller, state, "renderer-ready", std::move(*held));
  if (!sent.ok()) return json{{"success", false}, {"error", sent.error()}};
  return json{{"success", true}, {"released", true}};
}

IpcReply TestChannelDispatcher::invoke(const IpcCaller& caller, AppState& state, std::string_view channel,
                                       json args) {
  if (channel == "test-delay") return delay(args);
  if (channel == "test-emit") return emit_numbered(caller, args);
  if (channel == "test-emit-payload") return emit_payload(caller, args);
  if (channel == "test-release-ready") return release_ready(caller, state);
  return inner_->invoke(caller, state, channel, std::move(args));
}

IpcReply TestChannelDispatcher::send(const IpcCaller& caller, AppState& state, std::string_view channel,
                                     json args) {
  if (channel == "renderer-ready") {
    std::lock_guard lock(hold_mutex_);
    // Only the first renderer-ready during the hold is kept; a second one before the release goes
    // straight to the wrapped dispatcher.
    if (holding_ && !held_) {
      held_ = std::move(args);
      held_came_.notify_all();
      // The held call answers null at once, as a one-way send does.
      return json(nullptr);
    }
  }
  return inner_->send(caller, state, channel, std::move(args));
}

}  // namespace velmaren::ipc
