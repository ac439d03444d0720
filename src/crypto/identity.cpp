/*
 * Makes X25519 identity key pairs, performs X25519 key agreement, and derives keys from secrets
 * with HKDF-SHA256. Keys travel as base64 text at the edges and as raw bytes inside. x25519_agree
 * decodes its inputs and hands them to x25519_agree_raw. derive_session_key and derive_final_key
 * each run one HKDF step with their own protocol salt and label. The final key takes a session
 * key, with a personal key appended to the salt. Decoded private keys and the salt holding the
 * personal key are wiped before returning.
 */
#include "crypto/identity.h"

#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/helpers.h"
#include "crypto/base64.h"
#include "crypto/hkdf.h"
#include "crypto/protocol_constants.h"

namespace velmaren::crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Wipes a decoded private key however the function is left.
class WipeOnExit {
 public:
  // Holds a reference, so the buffer must outlive the guard. Declared after the buffer, the guard
  // is destroyed first.
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { wipe(bytes_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

bool all_zero(const SecretKey& key) {
  std::uint8_t any = 0;
  // ORs every byte with no early exit, so the time taken does not depend on where a non-zero byte
  // lies.
  for (std::size_t i = 0; i < key.size(); ++i) any |= key.data()[i];
  return any == 0;
}

}  // namespace

Result<std::array<std::uint8_t, kX25519KeySize>> x25519_public_key(ByteView private_key) {
  if (private_key.size() != kX25519KeySize) return Err(std::string(kInvalidX25519KeyLength));
  // OpenSSL keeps the raw bytes and clamps them inside the scalar multiplication.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  std::array<std::uint8_t, kX25519KeySize> out{};
  std::size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
    return Err(std::string(kX25519Failure));
  }
  return out;
}

IdentityKeyPair generate_identity_key_pair() {
  Bytes private_key(kX25519KeySize);
  WipeOnExit wipe_private(private_key);
  fill_random(private_key.data(), private_key.size());
  auto public_key = x25519_public_key(private_key);
  // The return type has no error path, so a failure to derive the public key ends the process.
  if (!public_key.ok()) std::abort();
  // The base64 copy of the private key lives on in the returned pair; only the raw buffer is
  // wiped.
  return IdentityKeyPair{base64_encode(ByteView(*public_key)), base64_encode(ByteView(private_key))};
}

Result<SecretKey> x25519_agree_raw(ByteView own_private_key, ByteView peer_public_key) {
  if (own_private_key.size() != kX25519KeySize || peer_public_key.size() != kX25519KeySize) {
    return Err(std::string(kInvalidX25519KeyLength));
  }
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own_private_key.data(),
                                        own_private_key.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(),
                                        peer_public_key.size()));
  if (!own || !peer) return Err(std::string(kX25519Failure));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return Err(std::string(kX25519Failure));
  }
  SecretKey shared;
  std::size_t length = shared.size();
  // With two well-formed keys, OpenSSL's only refusal is an all-zero result: a low-order point.
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1) return Err(std::string(kX25519LowOrderPoint));
  if (length != shared.size()) return Err(std::string(kX25519Failure));
  // Checked again in case derive succeeds yet yields an all-zero output.
  if (all_zero(shared)) return Err(std::string(kX25519LowOrderPoint));
  return shared;
}

Result<SecretKey> x25519_agree(std::string_view own_private_key, std::string_view peer_public_key) {
  auto own = base64_decode(own_private_key);
  if (!own.ok()) return Err(own.error());
  // Declared only once decoding has succeeded. If the peer key fails below, the private bytes are
  // still wiped.
  WipeOnExit wipe_own(*own);
  auto peer = base64_decode(peer_public_key);
  if (!peer.ok()) return Err(peer.error());
  return x25519_agree_raw(*own, *peer);
}

Result<SecretKey> derive_session_key(ByteView shared_secret) {
  const std::string salt = protocol::session_key_salt();
  SecretKey key;
  Status status = hkdf_sha256(byte_view(salt), shared_secret, byte_view(protocol::kSessionKeyLabel),
                              {key.data(), key.size()});
  if (!status) return Err(status.error());
  return key;
}

Result<SecretKey> derive_final_key(ByteView session_key, std::string_view personal_key) {
  std::string salt = protocol::final_key_salt();
  // The personal key follows the protocol salt, so different personal keys give different final
  // keys from one session key.
  salt.append(personal_key);
  SecretKey key;
  Status status = hkdf_sha256(byte_view(salt), session_key, byte_view(protocol::kFinalKeyLabel),
                              {key.data(), key.size()});
  // The salt carries the personal key.
  wipe(salt);
  // The salt was wiped above whatever the status, so it is erased on failure too.
  if (!status) return Err(status.error());
  return key;
}

}  // namespace velmaren::crypto
