/*
 * Wraps OpenSSL's EVP SHA-256 for one-shot and incremental hashing. Any OpenSSL failure aborts the
 * process instead of returning an error, so callers only ever receive a full 32-byte digest. Both
 * forms share one fetched algorithm handle.
 */
#include "crypto/sha256.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "core/helpers.h"

namespace velmaren::crypto {
namespace {

// Fetched from the default library context on the first call and never freed. C++ initializes this
// function-local static exactly once, even across threads.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// A digest that cannot run means OpenSSL is unusable: no file could be checked safely.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  Sha256Digest out;
  unsigned int length = 0;
  // Besides the call's success, requires that exactly 32 bytes were written.
  require(EVP_Digest(data.data(), data.size(), out.data(), &length, sha256_md(), nullptr) == 1 &&
          length == out.size());
  return out;
}

std::string sha256_hex(ByteView data) {
  const Sha256Digest digest = sha256(data);
  return hex_lower(digest.data(), digest.size());
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr && EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) == 1);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(ByteView data) { require(EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1); }

Sha256Digest Sha256::finish() {
  Sha256Digest out;
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(ctx_, out.data(), &length) == 1 && length == out.size());
  // Re-initializing after the final step is what lets the same object hash the next stream without
  // being recreated.
  require(EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) == 1);
  return out;
}

std::string Sha256::finish_hex() {
  const Sha256Digest digest = finish();
  return hex_lower(digest.data(), digest.size());
}

}  // namespace velmaren::crypto
