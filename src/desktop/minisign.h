// Verification of minisign signatures, the form update files are signed in: Ed25519 over the
// file itself ("Ed") or over its BLAKE2b-512 digest ("ED", the prehashed form), with a trusted
// comment that a second Ed25519 signature binds to the first. A signature verifies only when it
// names the trusted key's id, the file signature holds and the trusted comment's holds.
//
// Texts accepted: a public key as its two-line file, its bare key line, or the whole file in
// base64 (the form a build setting carries); a signature as its four-line file or the whole
// file in base64 (the form a release description carries). Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/bytes.h"

namespace velmaren {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string minisign_key_id_text(const MinisignKeyId& id);

// Checks, in order: the key id, the signature over the message, the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       crypto::ByteView message);
// The same over a file's content; the prehashed form reads it in pieces.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::string& path);

}  // namespace velmaren
