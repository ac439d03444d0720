/*
 * Both ids come from a clock reading passed through next_unique_tick, and each kind keeps its own
 * static atomic last value, so the two sequences never share state.
 */
#include "http_server/request_ids.h"

#include "core/helpers.h"

namespace velmaren {

std::string next_pair_request_id() {
  static std::atomic<std::uint64_t> last{0};
  return "pair-" + to_decimal(next_unique_tick(last, now_nanos()));
}

std::string next_f2f_request_id() {
  static std::atomic<std::uint64_t> last{0};
  return "f2f-req-" + to_decimal(next_unique_tick(last, now_millis()));
}

}  // namespace velmaren
