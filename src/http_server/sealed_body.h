// Opening the JSON bodies that bound peers send: sealed (AES-256-GCM under the final key of the
// pair, base64 body, IV and tag in headers) or plain. The openers fail with fixed texts that the
// handlers turn into refusals: crypto::protocol::kE2eSessionMissing and kE2eDecryptionFailed;
// every other text is answered as "BAD_REQUEST" with the text as its message.
//
// Threading: the connection thread. decrypt_request_body holds the database lock for the key
// lookup, the personal-key read and the opening, and for nothing else.
#pragma once

#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/result.h"
#include "http_server/http_request.h"

namespace velmaren {

// True when x-e2e-encrypted exists and, with its ASCII letters lower-cased, is "true".
bool is_sealed_request(const HttpRequest& request);

// The body as one JSON value: opened with the sender's final key when sealed, parsed as it is
// otherwise; or the failure text (fixed texts above, the header, base64, UTF-8 and JSON texts).
Result<json> decrypt_request_body(AppState& state, const HttpRequest& request);
Result<json> decrypt_request_body(const AppHandle& app, const HttpRequest& request);

// The refusal body for a failure text of decrypt_request_body.
json open_failure_body(std::string_view failure_text);

// Nothing for valid UTF-8, else "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace velmaren
