/*
 * Reads typed values out of IPC arguments without coercion: a number or string where a boolean is
 * expected reads as the fallback.
 */
#include "ipc/channel_args.h"

namespace velmaren::ipc {

bool bool_arg(const json& args, std::size_t index, bool fallback) {
  if (!args.is_array() || index >= args.size() || !args[index].is_boolean()) return fallback;
  return args[index].get<bool>();
}

// The element is moved out, so args[0] should not be read again afterwards.
json first_arg_or_null(json& args) {
  if (!args.is_array() || args.empty()) return nullptr;
  return std::move(args[0]);
}

bool bool_member(const json& value, std::string_view key, bool fallback) {
  if (!value.is_object()) return fallback;
  auto found = value.find(key);
  if (found == value.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

}  // namespace velmaren::ipc
