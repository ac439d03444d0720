/*
 * Decides whether a request body is sealed, opens it with the sender's final key from the database
 * or else parses it as it is, and checks opened bytes as UTF-8 before JSON parsing;
 * open_failure_body maps the resulting failure texts to refusal bodies.
 */
#include "http_server/sealed_body.h"

#include "core/text.h"
#include "crypto/protocol_constants.h"
#include "crypto/sealed.h"
#include "protocol/headers.h"
#include "state/peer_key.h"
#include "protocol/peer_errors.h"
#include "http_server/request_helpers.h"

namespace velmaren {

namespace protocol = crypto::protocol;

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // Lead bytes C2..DF start two-byte sequences; C0 and C1 could only give overlong forms, and
    // any lead left with width 0 (80..BF, C0, C1, F5..FF) is invalid.
    if (in_range(first, 0xC2, 0xDF)) {
      width = 2;
    } else if (in_range(first, 0xE0, 0xEF)) {
      width = 3;
      // Narrowed second-byte ranges reject overlong three-byte forms after E0 and the surrogate
      // range after ED.
      if (first == 0xE0) second_low = 0xA0;
      if (first == 0xED) second_high = 0x9F;
    } else if (in_range(first, 0xF0, 0xF4)) {
      width = 4;
      // After F0 the second byte must be at least 90 to reject overlong forms; after F4 at most
      // 8F, to stay within U+10FFFF.
      if (first == 0xF0) second_low = 0x90;
      if (first == 0xF4) second_high = 0x8F;
    }
    const auto invalid = [&](std::size_t length) {
      return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
    };
    if (width == 0) return invalid(1);
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= bytes.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char next = at(i + k);
      const bool ok = k == 1 ? in_range(next, second_low, second_high) : in_range(next, 0x80, 0xBF);
      // The reported length counts the bytes up to the bad one, not including it: E0 80 gives
      // "sequence of 1 bytes" from the lead's index.
      if (!ok) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

bool is_sealed_request(const HttpRequest& request) {
  const auto value = header_value(request, peer_header::kEncrypted.lower);
  return value && ascii_lower(*value) == protocol::kEncryptedValue;
}

Result<json> decrypt_request_body(AppState& state, const HttpRequest& request) {
  if (!is_sealed_request(request)) return parse_request_json(request.body);

  const auto sender = header_value(request, peer_header::kSourceDeviceId.lower);
  if (!sender) return Err("Missing X-Source-Device-Id header for encrypted request");
  const auto iv_text = header_value(request, peer_header::kIv.lower);
  if (!iv_text) return Err("Missing X-E2E-IV header");
  const auto tag_text = header_value(request, peer_header::kTag.lower);
  if (!tag_text) return Err("Missing X-E2E-Tag header");

  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  db::Connection& connection = **db;

  auto key = final_key_for(connection, *sender);
  if (!key) return Err(key.error());
  // The lookup worked but this sender has no key: the fixed text that open_failure_body maps to
  // the session-missing refusal.
  if (!key->has_value()) return Err(std::string(protocol::kE2eSessionMissing));

  auto plaintext = crypto::open_json_body(**key, request.body, *iv_text, *tag_text);
  if (!plaintext) return Err(plaintext.error());
  const std::string_view text = crypto::text_view(*plaintext);
  Result<json> value = Err("");
  if (auto bad = utf8_error(text)) {
    value = Err(std::move(*bad));
  } else {
    value = parse_request_json(text);
  }
  // The plaintext is wiped on both the UTF-8 failure path and the parse path, once the text view
  // over it is no longer used.
  crypto::wipe(*plaintext);
  return value;
}

Result<json> decrypt_request_body(const AppHandle& app, const HttpRequest& request) {
  return decrypt_request_body(app.state(), request);
}

json open_failure_body(std::string_view failure_text) {
  if (failure_text == protocol::kE2eSessionMissing) {
    return error_body(PeerErrorCode::kE2eSessionMissing, "pc-qelt has no E2E session for this peer");
  }
  if (failure_text == protocol::kE2eDecryptionFailed) {
    return error_body(PeerErrorCode::kE2eDecryptionFailed, "Decryption failed");
  }
  // Any other text, such as a missing header or a JSON error, goes back to the peer as the
  // message.
  return error_body("BAD_REQUEST", failure_text);
}

}  // namespace velmaren
