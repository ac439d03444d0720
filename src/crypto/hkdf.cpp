/*
 * Derives keys with HKDF-SHA256 through OpenSSL's KDF interface. Each call gives a fresh context
 * the digest, key, salt and info as one parameter list. The algorithm object is fetched once and
 * kept.
 */
#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace velmaren::crypto {
namespace {

EVP_KDF* hkdf_kdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// OpenSSL 3.0 refuses a null pointer even with length 0, so empty inputs point here.
const std::uint8_t kEmpty[1] = {0};

void* octets(ByteView bytes) {
  return const_cast<std::uint8_t*>(bytes.empty() ? kEmpty : bytes.data());
}

}  // namespace

Status hkdf_sha256(ByteView salt, ByteView key_material, ByteView info, std::span<std::uint8_t> out) {
  EVP_KDF* kdf = hkdf_kdf();
  if (kdf == nullptr) return Err("HKDF is not available");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  if (ctx == nullptr) return Err("HKDF context could not be made");
  // A writable array, because the parameter constructor takes a non-const char pointer.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(key_material), key_material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Fails when out is longer than HKDF-SHA256 allows.
  const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  // Freed before the result is checked, so the context is released on both outcomes.
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) return Err("HKDF derivation failed");
  return Status::success();
}

}  // namespace velmaren::crypto
