// The three forms in which sealed data travel between paired devices, and the key check:
//  - sealed JSON body: the HTTP body is base64 of the ciphertext; IV, tag and key check travel
//    in the E2eHeaderSet headers;
//  - sealed chunk: the body is the ciphertext followed by the 16-byte tag; the IV (and the key
//    check) travel in headers;
//  - envelope: a JSON object {"ciphertext","iv","tag"} of base64 texts (the key check's
//    KeycheckEnvelope, the identity challenge's proof).
// Every sealing draws a fresh IV. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "crypto/aes_gcm.h"
#include "crypto/bytes.h"

namespace velmaren::crypto {

// The headers of a sealed request, each value already in base64.
struct E2eHeaderSet {
  std::string iv;
  std::string tag;       // empty for a chunk, whose tag rides in the body
  std::string keycheck;  // the X-E2E-Keycheck value (make_keycheck)

  // "X-E2E-Encrypted: true", "X-E2E-IV", "X-E2E-Tag", "X-E2E-Keycheck", in that order, each
  // line ended by CR LF: the header lines of a sealed JSON post.
  std::string lines() const;
  // The same without X-E2E-Tag: the header lines of a sealed chunk.
  std::string chunk_lines() const;
};

// {"ciphertext","iv","tag"}, each the base64 of one output of AES-256-GCM.
struct SealedEnvelope {
  std::string ciphertext;
  std::string iv;
  std::string tag;

  json to_json() const;
  // Compact JSON; the members in name order: ciphertext, iv, tag.
  std::string text() const { return dump_json(to_json()); }
  // The text members of a JSON object; a missing or non-text member (or a value that is not an
  // object) gives the empty text, which then fails to open.
  static SealedEnvelope from_json(const json& value);
};
using KeycheckEnvelope = SealedEnvelope;

SealedEnvelope envelope_of(const GcmSealed& sealed);
// Seals `plaintext` under `key` into an envelope (the aes256gcm_encrypt texts on failure).
Result<SealedEnvelope> seal_envelope(ByteView key, ByteView plaintext);

// Reading a received envelope in two steps, so that the caller can look its key up between
// them. Decoding fails with "malformed iv", "malformed ciphertext" or "malformed tag" (checked
// in that order); opening fails with "decryption failed (wrong key or forged proof)".
struct DecodedEnvelope {
  Bytes iv;
  Bytes ciphertext;
  Bytes tag;
};
Result<DecodedEnvelope> decode_envelope(const SealedEnvelope& envelope);
Result<Bytes> open_envelope(ByteView key, const DecodedEnvelope& envelope);

inline constexpr std::string_view kMalformedIv = "malformed iv";
inline constexpr std::string_view kMalformedCiphertext = "malformed ciphertext";
inline constexpr std::string_view kMalformedTag = "malformed tag";
inline constexpr std::string_view kEnvelopeOpenFailed = "decryption failed (wrong key or forged proof)";

// The key check. make_keycheck seals the fixed key-check text under the final key with its own
// fresh IV and gives the X-E2E-Keycheck value: base64 of the envelope's compact JSON text.
Result<std::string> make_keycheck(ByteView final_key);
// The receiver's test of that value: base64, JSON and member decoding failures give the
// decoder's or parser's text; an envelope that does not open under `final_key` to the exact
// key-check text gives "E2E_TAG_MISMATCH".
Status verify_keycheck(ByteView final_key, std::string_view header_value);

// A sealed JSON post: the body to send (base64 of the ciphertext) and its headers, key check
// included.
struct SealedJsonBody {
  std::string body;
  E2eHeaderSet headers;
};
Result<SealedJsonBody> seal_json_body(ByteView final_key, std::string_view json_text);

// Opens a sealed JSON body: the body as text (invalid UTF-8 replaced) with the white space
// around it trimmed is decoded, then the IV and the tag header values, each failure giving the
// decoder's text; a body that does not open gives "E2E_DECRYPTION_FAILED". The result is the
// plaintext bytes, not yet checked for UTF-8 or JSON.
Result<Bytes> open_json_body(ByteView final_key, std::string_view body, std::string_view iv_base64,
                             std::string_view tag_base64);

// A sealed chunk: body = ciphertext ‖ tag (16 bytes longer than the plain chunk), and the IV.
struct SealedChunk {
  Bytes body;
  std::string iv;  // base64, the X-E2E-IV value
};
Result<SealedChunk> seal_chunk(ByteView final_key, ByteView plain);
// The same without a second buffer: `chunk` holds the plain chunk and becomes the body (reserve
// 16 bytes beyond it to avoid a reallocation). Gives the base64 IV.
Result<std::string> seal_chunk_in_place(ByteView final_key, Bytes& chunk);

// Opens a sealed chunk: a body under 16 bytes gives "PROTO_BAD_REQUEST: encrypted chunk is too
// short", an IV text that does not decode gives the decoder's text, and a chunk that does not
// open gives "E2E_DECRYPTION_FAILED". The _into form writes the plain chunk (body size - 16
// bytes) into `plain`, which is wiped on failure.
Result<Bytes> open_chunk(ByteView final_key, std::string_view iv_base64, ByteView body);
Status open_chunk_into(ByteView final_key, std::string_view iv_base64, ByteView body,
                       std::span<std::uint8_t> plain, const PlainPieceObserver& each_piece = {});

}  // namespace velmaren::crypto
