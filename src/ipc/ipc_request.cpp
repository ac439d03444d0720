/*
 * Checks a page command's request object and turns it into a channel name and an argument array,
 * answering the first problem as an argument error. It also reads single arguments by index for
 * the handlers.
 */
#include "ipc/ipc_request.h"

namespace velmaren::ipc {
namespace {

// Example: a request lacking "args" under "ipc_send" is refused with "invalid args `args` for
// command `ipc_send`: missing required key".
Err argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  return Err("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
             "`: " + std::string(problem));
}

const char* type_name(const json& value) { return value.type_name(); }

}  // namespace

Result<IpcRequest> read_ipc_request(std::string_view command, const json& request) {
  if (!request.is_object()) {
    // A request that is not an object at all is reported under the key "channel".
    return argument_error(command, "channel", std::string("the request is ") + type_name(request) +
                                                  ", not an object");
  }
  const auto channel = request.find("channel");
  if (channel == request.end()) return argument_error(command, "channel", "missing required key");
  if (!channel->is_string()) {
    return argument_error(command, "channel",
                          std::string("expected a string, got ") + type_name(*channel));
  }
  const auto args = request.find("args");
  if (args == request.end()) return argument_error(command, "args", "missing required key");
  if (!args->is_array()) {
    return argument_error(command, "args", std::string("expected an array, got ") + type_name(*args));
  }
  return IpcRequest{channel->get<std::string>(), *args};
}

json ipc_arg(const json& args, std::size_t index) {
  // An index past the end and a non-array args both give null, so a handler cannot tell a missing
  // argument from an explicit null.
  if (!args.is_array() || index >= args.size()) return nullptr;
  return args[index];
}

}  // namespace velmaren::ipc
