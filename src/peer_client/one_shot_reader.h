// The reply reader of the one-shot client, on a connected socket, kept apart from the socket
// set-up so that it can be driven over any stream.
#pragma once

#include "core/helpers.h"
#include "core/result.h"
#include "peer_client/socket_io.h"

namespace velmaren::peer_client {

// Bytes asked of each receive.
inline constexpr std::size_t kOneShotReadStep = 8192;

// Reads one reply from `fd` and parses its body as JSON, as raw_http_request does after its
// request has been written; the deadline, when given, bounds the whole read.
Result<json> read_one_shot_reply(int fd, Deadline deadline = kNoDeadline);

}  // namespace velmaren::peer_client
