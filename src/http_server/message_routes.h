// POST /api/v1/messages (chat messages of bound devices) and POST /api/v1/clipboard (texts of
// bound devices, or of unpaired devices under a face-to-face grant). Each checks the sender,
// opens the body and hands it to the pages as one event; nothing is stored here.
//
// Threading: the connection thread. The bound-set, insecure-data and grant locks are taken one
// after the other, never two at once; events are emitted after every lock is released.
#pragma once

#include "core/result.h"
#include "http_server/route.h"

namespace velmaren {

// Both always answer: {"success":true} or a refusal body (never an Err).
Result<json> handle_message(const RouteContext& ctx, const HttpRequest& request);
Result<json> handle_clipboard_text(const RouteContext& ctx, const HttpRequest& request);

}  // namespace velmaren
