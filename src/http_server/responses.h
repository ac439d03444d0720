// Complete HTTP/1.1 responses as bytes. Nothing here touches a socket: the connection writes
// the bytes and closes (every reply says "Connection: close").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/helpers.h"

namespace velmaren {

// Status from the value: an object whose "success" is false takes the status of its string
// "code" (400 for a text outside the vocabulary); without a string code the proposal stands,
// except that 200 becomes 400. Every other value keeps the proposed status. Then exactly:
// status line, Content-Type application/json; charset=utf-8, Content-Length (bytes),
// Connection: close, blank line, compact JSON.
std::string write_json_response(std::uint16_t status, json value);

// 200 text/plain; charset=utf-8 with Cache-Control: no-store.
std::string write_text_response(std::string_view text);

// "✅ Velmaren server is running at http://<host>\nVersion: <version>\n"
std::string format_status_page(std::string_view host, std::string_view version);

}  // namespace velmaren
