/*
 * Helpers for the routes that wait on the user. They take the asking device out of a request body
 * and this device's data out of its own description. They also run the listen, emit and wait round
 * for the page's answer, which the route then reads with answer_flag.
 */
#include "http_server/awaited_answer.h"

#include "state/device_info.h"
#include "http_server/request_helpers.h"

namespace velmaren {

json asking_device(const json& body) {
  if (body.is_object()) {
    if (auto it = body.find("device"); it != body.end()) return *it;
  }
  return body;
}

json own_device_information(const AppHandle& app) {
  json info = build_device_info(app);
  if (info.is_object()) {
    if (auto it = info.find("data"); it != info.end()) return *it;
  }
  return info;
}

std::optional<json> ask_user(const AppHandle& app, const PeerRouteEnv& env, std::string_view event,
                             std::string_view answer_prefix, const std::string& request_id, const json& device) {
  // A registry given in the route environment is used in place of the app's own awaited replies.
  ReplyRegistry& replies = env.replies != nullptr ? *env.replies : app.state().awaited_replies;
  // Listen before showing the request, so that an answer given at once is not missed.
  ReplyRegistry::Waiter waiter = replies.listen(std::string(answer_prefix) + request_id);
  json shown = json::object();
  shown["device"] = device;
  shown["requestId"] = request_id;
  (void)app.emit(event, shown);
  std::optional<std::string> answer = waiter.wait(env.reply_timeout);
  if (!answer) return std::nullopt;
  Result<json> parsed = parse_request_json(*answer);
  // An answer that arrives but does not parse counts as given, with every flag false, unlike a
  // time-out.
  if (!parsed) return json::object();
  return std::move(parsed).value();
}

bool answer_flag(const json& answer, const char* name) {
  if (!answer.is_object()) return false;
  const auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace velmaren
