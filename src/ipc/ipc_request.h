// What a page sends with either page command: a channel name and an array of JSON arguments.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"

namespace velmaren::ipc {

inline constexpr std::string_view kInvokeCommand = "ipc_invoke";
inline constexpr std::string_view kSendCommand = "ipc_send";

struct IpcRequest {
  std::string channel;  // exactly as sent
  json args = json::array();
};

// Reads "channel" (a JSON string) and "args" (a JSON array) of the request object, in that
// order; no other member is read. The first one that is missing or of another type refuses the
// call with an argument error naming the key and the command.
Result<IpcRequest> read_ipc_request(std::string_view command, const json& request);

// args[index] as a copy, or null past the end (or when args is no array).
json ipc_arg(const json& args, std::size_t index);

}  // namespace velmaren::ipc
