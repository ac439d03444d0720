// Reading one request from a socket: feeds RequestParser and makes the chunk route's progress
// and cancellation checks while the body arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/result.h"
#include "http_server/http_request.h"
#include "http_server/request_parser.h"

namespace velmaren {

// Reads and decodes one request from a connected socket whose time-outs are set. While a body
// to /api/v1/files/chunk arrives, counts it as progress (bound senders) and drops it when its
// transfer is cancelled. The header block must be complete by `head_deadline` (when given).
// `receive_timeout` is the receive time-out the caller set on `fd` (none: none is set); while
// the header block arrives, each wait for bytes lasts at most that long.
Result<HttpRequest> read_http_request(int fd, const AppHandle& app,
                                      std::optional<std::chrono::steady_clock::time_point> head_deadline,
                                      std::optional<std::chrono::milliseconds> receive_timeout);

// Hands a served request's body back so that its memory is reused by a later request: chunk
// bodies of megabytes would otherwise be allocated and faulted in again for every chunk. A few
// are kept; the rest are freed.
void recycle_request_body(std::string body);

}  // namespace velmaren
