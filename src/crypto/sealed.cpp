/*
 * Builds and reads the three sealed forms on top of the AES-256-GCM primitives. Sealing encrypts,
 * then base64-encodes the ciphertext, IV and tag into headers, a body or an envelope. Opening
 * reverses that order and decodes every base64 part before any decryption is tried. seal_json_body
 * calls make_keycheck, so each sealed post carries its own key check, sealed separately with a
 * second fresh IV. Cipher refusals become the fixed protocol texts that peer handlers match, while
 * decoder errors mostly pass through unchanged.
 */
#include "crypto/sealed.h"

#include <openssl/crypto.h>

#include "core/text.h"
#include "crypto/base64.h"
#include "crypto/protocol_constants.h"

namespace velmaren::crypto {
namespace {

// Makes an owned copy, because the error constants are string_views.
Err text_error(std::string_view text) { return Err(std::string(text)); }

// Appends the value as given, with no escaping or validation.
void add_line(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// Any shape mismatch yields the empty text instead of an error. The refusal is left to the later
// decoding or opening step.
std::string member_text(const json& value, std::string_view name) {
  if (!value.is_object()) return {};
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

// The order is fixed. An empty tag or key check still produces its header line, with an empty
// value.
std::string E2eHeaderSet::lines() const {
  std::string out;
  add_line(out, protocol::kHeaderEncrypted, protocol::kEncryptedValue);
  add_line(out, protocol::kHeaderIv, iv);
  add_line(out, protocol::kHeaderTag, tag);
  add_line(out, protocol::kHeaderKeycheck, keycheck);
  return out;
}

std::string E2eHeaderSet::chunk_lines() const {
  std::string out;
  add_line(out, protocol::kHeaderEncrypted, protocol::kEncryptedValue);
  add_line(out, protocol::kHeaderIv, iv);
  add_line(out, protocol::kHeaderKeycheck, keycheck);
  return out;
}

json SealedEnvelope::to_json() const {
  json out = json::object();
  out[std::string(protocol::kEnvelopeCiphertext)] = ciphertext;
  out[std::string(protocol::kEnvelopeIv)] = iv;
  out[std::string(protocol::kEnvelopeTag)] = tag;
  return out;
}

SealedEnvelope SealedEnvelope::from_json(const json& value) {
  return SealedEnvelope{member_text(value, protocol::kEnvelopeCiphertext), member_text(value, protocol::kEnvelopeIv),
                        member_text(value, protocol::kEnvelopeTag)};
}

SealedEnvelope envelope_of(const GcmSealed& sealed) {
  return SealedEnvelope{base64_encode(ByteView(sealed.ciphertext)), base64_encode(ByteView(sealed.iv)),
                        base64_encode(ByteView(sealed.tag))};
}

Result<SealedEnvelope> seal_envelope(ByteView key, ByteView plaintext) {
  auto sealed = aes256gcm_encrypt(key, plaintext);
  if (!sealed.ok()) return Err(sealed.error());
  return envelope_of(*sealed);
}

// Decodes in the order IV, ciphertext, tag, and the first failure wins. The decoder's own text is
// replaced by the fixed malformed-part text. Nothing is decrypted here, so the caller can choose
// the key afterwards.
Result<DecodedEnvelope> decode_envelope(const SealedEnvelope& envelope) {
  DecodedEnvelope out;
  auto iv = base64_decode(envelope.iv);
  if (!iv.ok()) return text_error(kMalformedIv);
  auto ciphertext = base64_decode(envelope.ciphertext);
  if (!ciphertext.ok()) return text_error(kMalformedCiphertext);
  auto tag = base64_decode(envelope.tag);
  if (!tag.ok()) return text_error(kMalformedTag);
  out.iv = std::move(*iv);
  out.ciphertext = std::move(*ciphertext);
  out.tag = std::move(*tag);
  return out;
}

// Every decryption failure, whether from a wrong key or an altered tag, collapses into the one
// kEnvelopeOpenFailed text.
Result<Bytes> open_envelope(ByteView key, const DecodedEnvelope& envelope) {
  auto plain = aes256gcm_decrypt(key, envelope.iv, envelope.ciphertext, envelope.tag);
  if (!plain.ok()) return text_error(kEnvelopeOpenFailed);
  return std::move(*plain);
}

// The header value is base64 of the envelope's JSON, and that JSON itself holds three base64
// members.
Result<std::string> make_keycheck(ByteView final_key) {
  auto envelope = seal_envelope(final_key, byte_view(protocol::kKeycheckPlaintext));
  if (!envelope.ok()) return Err(envelope.error());
  return base64_encode(envelope->text());
}

// Unwraps in the reverse order of make_keycheck: outer base64, then JSON, then the three base64
// members. Those failures keep their own texts. Any decryption outcome other than the exact
// key-check text becomes kE2eTagMismatch.
Status verify_keycheck(ByteView final_key, std::string_view header_value) {
  auto decoded = base64_decode(header_value);
  if (!decoded.ok()) return Err(decoded.error());
  auto parsed = parse_json_body(text_view(*decoded));
  if (!parsed.ok()) return Err(parsed.error());
  const SealedEnvelope envelope = SealedEnvelope::from_json(*parsed);
  auto iv = base64_decode(envelope.iv);
  if (!iv.ok()) return Err(iv.error());
  auto ciphertext = base64_decode(envelope.ciphertext);
  if (!ciphertext.ok()) return Err(ciphertext.error());
  auto tag = base64_decode(envelope.tag);
  if (!tag.ok()) return Err(tag.error());
  auto plain = aes256gcm_decrypt(final_key, *iv, *ciphertext, *tag);
  const std::string_view expected = protocol::kKeycheckPlaintext;
  // The size test comes first, so CRYPTO_memcmp never reads past a shorter plaintext. Its running
  // time does not depend on where the bytes differ.
  if (!plain.ok() || plain->size() != expected.size() ||
      CRYPTO_memcmp(plain->data(), expected.data(), expected.size()) != 0) {
    return text_error(protocol::kE2eTagMismatch);
  }
  return Status::success();
}

// The body and the key check are two independent encryptions under the same final key, each with
// its own IV. If either fails, the function returns before anything is built.
Result<SealedJsonBody> seal_json_body(ByteView final_key, std::string_view json_text) {
  auto sealed = aes256gcm_encrypt(final_key, byte_view(json_text));
  if (!sealed.ok()) return Err(sealed.error());
  auto keycheck = make_keycheck(final_key);
  if (!keycheck.ok()) return Err(keycheck.error());
  SealedJsonBody out;
  out.body = base64_encode(ByteView(sealed->ciphertext));
  out.headers.iv = base64_encode(ByteView(sealed->iv));
  out.headers.tag = base64_encode(ByteView(sealed->tag));
  out.headers.keycheck = std::move(*keycheck);
  return out;
}

Result<Bytes> open_json_body(ByteView final_key, std::string_view body, std::string_view iv_base64,
                             std::string_view tag_base64) {
  // repaired owns the replacement text only when the body is not valid UTF-8. text then points
  // into it, so repaired must outlive the decode below.
  std::string repaired;
  std::string_view text = body;
  if (!is_valid_utf8(body)) {
    repaired = to_utf8_lossy(body);
    text = repaired;
  }
  // Only the body is trimmed of white space. The IV and tag header values are decoded exactly as
  // given.
  auto ciphertext = base64_decode(trim_unicode_white_space(text));
  if (!ciphertext.ok()) return Err(ciphertext.error());
  auto iv = base64_decode(iv_base64);
  if (!iv.ok()) return Err(iv.error());
  auto tag = base64_decode(tag_base64);
  if (!tag.ok()) return Err(tag.error());
  auto plain = aes256gcm_decrypt(final_key, *iv, *ciphertext, *tag);
  // Unlike the base64 failures above, the cipher's own failure text is hidden behind
  // kE2eDecryptionFailed.
  if (!plain.ok()) return text_error(protocol::kE2eDecryptionFailed);
  return std::move(*plain);
}

// Sizes the body for plaintext plus tag up front. The cipher writes into the first plain.size()
// bytes, and the tag goes into the last kGcmTagSize. For example, a 1000-byte chunk gives a
// 1016-byte body with the tag at bytes 1000 to 1015.
Result<SealedChunk> seal_chunk(ByteView final_key, ByteView plain) {
  SealedChunk out;
  out.body.resize(plain.size() + kGcmTagSize);
  GcmIv iv;
  GcmTag tag;
  Status status = aes256gcm_encrypt_into(final_key, plain, std::span(out.body).first(plain.size()), iv, tag);
  if (!status) return Err(status.error());
  std::copy(tag.begin(), tag.end(), out.body.end() - kGcmTagSize);
  out.iv = base64_encode(ByteView(iv));
  return out;
}

Result<std::string> seal_chunk_in_place(ByteView final_key, Bytes& chunk) {
  // Checks the key before the buffer is touched, since encryption overwrites the chunk in place
  // and a later failure empties it.
  if (final_key.size() != kAesKeySize) return text_error(kInvalidAesKeyLength);
  const std::size_t plain_size = chunk.size();
  GcmIv iv;
  GcmTag tag;
  std::span<std::uint8_t> data(chunk.data(), plain_size);
  // The same span serves as input and output, and GCM keeps the length, so the ciphertext replaces
  // the plaintext byte for byte.
  Status status = aes256gcm_encrypt_into(final_key, data, data, iv, tag);
  if (!status) {
    chunk.clear();  // never hand back a half-sealed buffer
    return Err(status.error());
  }
  // Appends the tag after the ciphertext, giving the ciphertext-then-tag layout that
  // open_chunk_into splits.
  chunk.insert(chunk.end(), tag.begin(), tag.end());
  return base64_encode(ByteView(iv));
}

Status open_chunk_into(ByteView final_key, std::string_view iv_base64, ByteView body,
                       std::span<std::uint8_t> plain, const PlainPieceObserver& each_piece) {
  // Checked before the IV is decoded, so a 10-byte body is reported as too short even when its IV
  // text is also bad.
  if (body.size() < kGcmTagSize) return text_error(protocol::kChunkTooShort);
  auto iv = base64_decode(iv_base64);
  if (!iv.ok()) return Err(iv.error());
  // The last kGcmTagSize bytes are the tag and the rest is ciphertext. A body of exactly 16 bytes
  // opens to an empty plain chunk.
  const std::size_t cipher_size = body.size() - kGcmTagSize;
  Status status =
      aes256gcm_decrypt_into(final_key, *iv, body.first(cipher_size), body.subspan(cipher_size), plain, each_piece);
  if (!status) return text_error(protocol::kE2eDecryptionFailed);
  return Status::success();
}

// Repeats the length check before allocating, so the subtraction cannot underflow. plain is sized
// to exactly the ciphertext length.
Result<Bytes> open_chunk(ByteView final_key, std::string_view iv_base64, ByteView body) {
  if (body.size() < kGcmTagSize) return text_error(protocol::kChunkTooShort);
  Bytes plain(body.size() - kGcmTagSize);
  Status status = open_chunk_into(final_key, iv_base64, body, plain);
  if (!status) return Err(status.error());
  return plain;
}

}  // namespace velmaren::crypto
