/*
 * Parses minisign public keys and signatures from their text forms and checks data against them
 * with OpenSSL. Each parser accepts the plain file or the whole file in base64, unwrapping the
 * latter through unwrap_base64_file before the line parsers run. Both verify functions end in
 * verify_signed, which checks the key id, then the Ed25519 signature over the signed bytes, then
 * the global signature over signature plus trusted comment. For the prehashed form the signed
 * bytes are the 64-byte BLAKE2b-512 digest from Blake2b512. verify_minisign_file streams the file
 * into that digest for the prehashed form and buffers the whole content otherwise.
 */
#include "desktop/minisign.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/unique_fd.h"
#include "core/helpers.h"
#include "crypto/base64.h"

namespace velmaren {
namespace {

// Prefixes tested at the start of a line; the trusted one is cut from the third signature line to
// give trusted_comment.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A decoded key line holds a two-byte algorithm tag, the 8-byte key id and the 32-byte Ed25519
// key, 42 bytes in all. A signature line holds the same tag and id followed by a 64-byte
// signature, 74 bytes.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// verify_minisign_file reads 1048576 bytes per call into one reused buffer.
constexpr std::size_t kReadPiece = 1 << 20;

// Splits at "\n", dropping a "\r" before it; a final line break ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\n\nb\n" gives "a", "" and "b". The break after "b" leaves the text empty, so no
  // trailing empty line is added.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Strips spaces, tabs, carriage returns and line feeds at both ends, so base64 copied with a
// trailing newline still decodes.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A text that is not the file itself may be the file in base64.
Result<std::string> unwrap_base64_file(std::string_view text, std::string_view what) {
  // The decoded text counts as a file only when it begins with the untrusted comment prefix.
  // `what` starts each error so the message names the kind of text.
  Result<crypto::Bytes> decoded = crypto::base64_decode(trim(text));
  if (!decoded) return Err(std::string(what) + ": not valid base64: " + decoded.error());
  std::string file = crypto::to_text(*decoded);
  if (!starts_with(file, kUntrusted)) {
    return Err(std::string(what) + ": the text is neither a minisign file nor one in base64");
  }
  return file;
}

// The length is checked before the tag, so the fixed offsets below stay inside the buffer: bytes 2
// to 9 become the key id and 10 to 41 the key.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  Result<crypto::Bytes> bytes = crypto::base64_decode(trim(line));
  if (!bytes) return Err("minisign public key: the key line is not valid base64: " + bytes.error());
  if (bytes->size() != kKeyBytes) {
    return Err("minisign public key: " + std::to_string(kKeyBytes) + " bytes expected, found " +
               std::to_string(bytes->size()));
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Err("minisign public key: not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Only the first four lines are read; any later lines are ignored and the untrusted comment's text
// is not kept.
Result<MinisignSignature> signature_from_file(std::string_view file) {
  const std::vector<std::string_view> lines = lines_of(file);
  if (lines.size() < 4) return Err("minisign signature: four lines expected, found " + std::to_string(lines.size()));
  if (!starts_with(lines[0], kUntrusted)) return Err("minisign signature: the first line is not an untrusted comment");
  Result<crypto::Bytes> bytes = crypto::base64_decode(trim(lines[1]));
  if (!bytes) return Err("minisign signature: the signature line is not valid base64: " + bytes.error());
  if (bytes->size() != kSignatureBytes) {
    return Err("minisign signature: " + std::to_string(kSignatureBytes) + " bytes expected, found " +
               std::to_string(bytes->size()));
  }
  MinisignSignature signature;
  // "Ed" is the plain form and "ED" the prehashed one; prehashed stays false unless the second
  // byte is 'D'.
  if ((*bytes)[0] != 'E') return Err("minisign signature: unknown signature algorithm");
  if ((*bytes)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*bytes)[1] != 'd') {
    return Err("minisign signature: unknown signature algorithm");
  }
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  if (!starts_with(lines[2], kTrusted)) return Err("minisign signature: the third line is not a trusted comment");
  // The comment is kept exactly as written after the prefix, without trimming, because the global
  // signature covers these bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  Result<crypto::Bytes> global = crypto::base64_decode(trim(lines[3]));
  if (!global) return Err("minisign signature: the global signature is not valid base64: " + global.error());
  if (global->size() != 64) {
    return Err("minisign signature: a 64-byte global signature expected, found " + std::to_string(global->size()));
  }
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Any setup failure, such as OpenSSL refusing the raw key, counts as a signature that does not
// verify. Ed25519 takes no separate digest, hence the null digest at init and the one-shot
// EVP_DigestVerify.
bool ed25519_verifies(const MinisignPublicKey& key, crypto::ByteView signature, crypto::ByteView message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// The file signature first, then the trusted comment's, which covers signature ‖ comment.
Status verify_signed(const MinisignPublicKey& key, const MinisignSignature& signature, crypto::ByteView signed_bytes) {
  // A wrong key id fails before any cryptography, and both ids appear in minisign's printed form.
  if (signature.key_id != key.key_id) {
    return Err("minisign: signed with key " + minisign_key_id_text(signature.key_id) + ", but the trusted key is " +
               minisign_key_id_text(key.key_id));
  }
  if (!ed25519_verifies(key, signature.signature, signed_bytes)) {
    return Err("minisign: the signature does not match the file");
  }
  // The global signature's message is the 64 signature bytes followed by the comment's bytes.
  crypto::Bytes global(signature.signature.begin(), signature.signature.end());
  const crypto::ByteView comment = crypto::byte_view(signature.trusted_comment);
  global.insert(global.end(), comment.begin(), comment.end());
  if (!ed25519_verifies(key, signature.global_signature, global)) {
    return Err("minisign: the trusted comment does not match its signature");
  }
  return Status::success();
}

// A BLAKE2b-512 digest of one message. Any failure in setup or update is kept in ok_ and reported
// only by finish, so update can be called without checks. finish ends the digest.
class Blake2b512 {
 public:
  Blake2b512() : ctx_(EVP_MD_CTX_new()) {
    md_ = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
    ok_ = ctx_ && md_ != nullptr && EVP_DigestInit_ex(ctx_.get(), md_, nullptr) == 1;
  }
  ~Blake2b512() { EVP_MD_free(md_); }
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void update(const void* data, std::size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  Result<crypto::Bytes> finish() {
    crypto::Bytes digest(64);
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != 64) {
      return Err("minisign: BLAKE2b-512 is not available");
    }
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  EVP_MD* md_ = nullptr;
  bool ok_ = false;
};

}  // namespace

// Example: id bytes 01 02 03 04 05 06 07 08 give "0807060504030201". The last byte is printed
// first, each byte as two upper-case digits.
std::string minisign_key_id_text(const MinisignKeyId& id) {
  // minisign stores the id little-endian and prints it as a number.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text.push_back(kDigits[*it >> 4]);
    text.push_back(kDigits[*it & 15]);
  }
  return text;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // A text that starts with the untrusted comment is the two-line file, whose second line is the
  // key. Any other text is tried as a bare key line, then as the whole file in base64.
  const std::string_view trimmed = trim(text);
  if (starts_with(trimmed, kUntrusted)) {
    const std::vector<std::string_view> lines = lines_of(trimmed);
    if (lines.size() < 2) return Err("minisign public key: the key line is missing");
    return key_from_line(lines[1]);
  }
  // A bare key line decodes to the 42 key bytes; anything longer may be the file in base64.
  Result<crypto::Bytes> bytes = crypto::base64_decode(trimmed);
  // When decoding fails, or the decoded text starts like a file, control falls through to
  // unwrap_base64_file, which decodes again and reports the error.
  if (bytes && !starts_with(crypto::text_view(*bytes), kUntrusted)) return key_from_line(trimmed);
  Result<std::string> file = unwrap_base64_file(trimmed, "minisign public key");
  if (!file) return Err(file.error());
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 2) return Err("minisign public key: the key line is missing");
  return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (starts_with(trimmed, kUntrusted)) return signature_from_file(trimmed);
  Result<std::string> file = unwrap_base64_file(trimmed, "minisign signature");
  if (!file) return Err(file.error());
  return signature_from_file(*file);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, crypto::ByteView message) {
  // The plain form signs the message itself. The prehashed form signs its BLAKE2b-512 digest, so
  // the digest goes to verify_signed instead.
  if (!signature.prehashed) return verify_signed(key, signature, message);
  Blake2b512 hash;
  hash.update(message.data(), message.size());
  Result<crypto::Bytes> digest = hash.finish();
  if (!digest) return Err(digest.error());
  return verify_signed(key, signature, *digest);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, const std::string& path) {
  // O_CLOEXEC keeps this descriptor out of any program exec'd while it is open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Err("minisign: cannot open " + path + ": " + error_to_string(errno));
  std::vector<std::uint8_t> piece(kReadPiece);
  Blake2b512 hash;
  crypto::Bytes whole;
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    // An interrupted read is retried; any other read error ends verification with errno's text.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err("minisign: cannot read " + path + ": " + error_to_string(errno));
    if (got == 0) break;
    // Only one of hash and whole is fed. The prehashed form needs only the running digest, while
    // the plain form holds the entire content in memory.
    if (signature.prehashed) {
      hash.update(piece.data(), static_cast<std::size_t>(got));
    } else {
      whole.insert(whole.end(), piece.begin(), piece.begin() + got);
    }
  }
  if (!signature.prehashed) return verify_signed(key, signature, whole);
  Result<crypto::Bytes> digest = hash.finish();
  if (!digest) return Err(digest.error());
  return verify_signed(key, signature, *digest);
}

}  // namespace velmaren
