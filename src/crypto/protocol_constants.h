// Values that both ends of the peer protocol must share byte for byte: the key-derivation salts
// and labels, the key-check text, the header names of sealed requests and the fixed texts with
// which the openers report a refusal. Changing any of them breaks every existing pairing, so the
// tests freeze them with known vectors.
#pragma once

#include <string>
#include <string_view>

namespace velmaren::crypto::protocol {

// HKDF info of the session key (19 bytes) and of the final key (25 bytes).
inline constexpr std::string_view kSessionKeyLabel = "velmaren-session-v1";
inline constexpr std::string_view kFinalKeyLabel = "velmaren-e2e-final-key-v1";
static_assert(kSessionKeyLabel.size() == 19 && kFinalKeyLabel.size() == 25);

// The salts are kept out of the binary's plain strings and rebuilt on each call.
inline constexpr std::size_t kSessionKeySaltSize = 26;
inline constexpr std::size_t kFinalKeySaltSize = 40;
std::string session_key_salt();
std::string final_key_salt();

// The text every sender seals for the key check and every receiver expects back (24 bytes).
inline constexpr std::string_view kKeycheckPlaintext = "velmaren-e2e-keycheck-v1";
static_assert(kKeycheckPlaintext.size() == 24);

// Header names of a sealed request as written, and as looked up in a lower-cased header map.
inline constexpr std::string_view kHeaderEncrypted = "X-E2E-Encrypted";
inline constexpr std::string_view kHeaderIv = "X-E2E-IV";
inline constexpr std::string_view kHeaderTag = "X-E2E-Tag";
inline constexpr std::string_view kHeaderKeycheck = "X-E2E-Keycheck";
inline constexpr std::string_view kHeaderEncryptedLower = "x-e2e-encrypted";
inline constexpr std::string_view kHeaderIvLower = "x-e2e-iv";
inline constexpr std::string_view kHeaderTagLower = "x-e2e-tag";
inline constexpr std::string_view kHeaderKeycheckLower = "x-e2e-keycheck";
// The X-E2E-Encrypted value; receivers compare it after lower-casing.
inline constexpr std::string_view kEncryptedValue = "true";

// Member names of an envelope (the key check, the identity proof).
inline constexpr std::string_view kEnvelopeIv = "iv";
inline constexpr std::string_view kEnvelopeCiphertext = "ciphertext";
inline constexpr std::string_view kEnvelopeTag = "tag";

// Fixed texts of the openers, which the peer handlers map to their reply codes.
inline constexpr std::string_view kE2eSessionMissing = "E2E_SESSION_MISSING";
inline constexpr std::string_view kE2eDecryptionFailed = "E2E_DECRYPTION_FAILED";
inline constexpr std::string_view kE2eTagMismatch = "E2E_TAG_MISMATCH";
inline constexpr std::string_view kChunkTooShort = "PROTO_BAD_REQUEST: encrypted chunk is too short";

// Settings that decide sealing and the final key.
inline constexpr std::string_view kSettingE2eEnabled = "set-e2e-enabled";
inline constexpr std::string_view kSettingPersonalKey = "set-e2e-personal-key";

}  // namespace velmaren::crypto::protocol
