// The one-shot peer client: one new TCP connection per call, one complete request written as
// the caller built it, one reply read, the connection closed, and the body handed back as
// JSON. No TLS, redirects, retries or connection reuse; every request says "Connection: close".
// A body that parses as JSON is the result whatever the status, so a peer's error envelope
// reaches the caller as a value.
//
// Threading: no shared state; any number of calls may run at once on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "peer_client/reply_parser.h"

namespace velmaren {

// Sends `request` (request line, headers, empty line, body) to ip:port and parses the reply.
// timeout_ms bounds the whole call, from the connect to the reply's last byte; running out fails
// with the system's text of a connect, send or receive time-out. Errors: "invalid address: …",
// the system's text for connect, send and receive failures, "connection closed before response
// headers", "response headers too large", "response body too large", the chunked-framing texts
// of peer_client::decode_chunked_body, "invalid json response: …" (2xx) and "http status N" (otherwise).
Result<json> raw_http_request(std::string_view ip, std::uint16_t port, std::uint64_t timeout_ms,
                              std::string_view request);

// GET of a path with the fixed head lines, through raw_http_request.
Result<json> peer_get_json(std::string_view ip, std::uint16_t port, std::string_view path,
                           std::uint64_t timeout_ms);

// The request text peer_get_json sends; the scan and heartbeat build the same text.
std::string peer_get_request_text(std::string_view ip, std::uint16_t port, std::string_view path);

// Drops a call's result that the dispatcher no longer needs, with everything it owns.
void release_json_value(Result<json> result);

// A copy of the array at args[index]; an empty array when the index is past the end or that
// element is not an array.
json ipc_arg_array(const json& args, std::size_t index);

}  // namespace velmaren
