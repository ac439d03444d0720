// The shared steps of the routes that wait for the user: the asking device's description, this
// device's information for the reply, and the wait for the page's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "http_server/peer_route_env.h"

namespace velmaren {

// The body's member "device" when the body is an object that has it, else the whole body.
json asking_device(const json& body);

// The data member of build_device_info, or the whole description when it has none.
json own_device_information(const AppHandle& app);

// Listens for "<prefix><request id>", emits `event` {device, requestId} and waits. The answer
// parsed as JSON (an answer that is not JSON is an empty object), or nothing on time-out.
std::optional<json> ask_user(const AppHandle& app, const PeerRouteEnv& env, std::string_view event,
                             std::string_view answer_prefix, const std::string& request_id, const json& device);

// True only when the answer's member `name` is the boolean true.
bool answer_flag(const json& answer, const char* name);

}  // namespace velmaren
