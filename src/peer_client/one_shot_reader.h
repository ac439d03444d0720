// The reply reader of the one-shot client, on a connected socket, kept apart from the socket
// set-up so that it can be driven over any stream.
#pragma once

#include "core/helpers.h"
#include "core/result.h"

namespace velmaren::peer_client {

// Bytes asked of each receive.
inline constexpr std::size_t kOneShotReadStep = 8192;

// Reads one reply from `fd` and parses its body as JSON, as raw_http_request does after its
// request has been written.
Result<json> read_one_shot_reply(int fd);

}  // namespace velmaren::peer_client
