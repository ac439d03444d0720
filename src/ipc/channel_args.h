// How channel handlers read their argument array. A missing argument or one of another JSON
// type never fails a call: it reads as the channel's default. The text, port and list readers
// are the peer client's, shared so that each rule has one copy.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>

#include "core/helpers.h"
#include "core/json_fields.h"
#include "ipc/ipc_request.h"
#include "peer_client/outgoing_transfer.h"  // text_arg, peer_port_arg
#include "peer_client/peer_http.h"          // ipc_arg_array

namespace velmaren::ipc {

using velmaren::ipc_arg_array;
using velmaren::peer_port_arg;
using velmaren::text_arg;
using velmaren::text_member;

// args[index] when it is a JSON boolean, else `fallback`.
bool bool_arg(const json& args, std::size_t index, bool fallback = false);

// args[0] taken out of the array, or null when there is none (the record argument).
json first_arg_or_null(json& args);

// The member when `value` is an object holding a boolean there, else `fallback`.
bool bool_member(const json& value, std::string_view key, bool fallback = false);

}  // namespace velmaren::ipc
