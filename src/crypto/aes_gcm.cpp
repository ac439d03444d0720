/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface. Every public call ends in
 * seal or aes256gcm_decrypt_into. These check sizes, borrow the calling thread's cipher context
 * through ScopedContext and run the cipher in int-sized slices through run_update. They then
 * produce or check the tag. The cipher object is fetched once per process, and each thread keeps
 * one context that every call resets on exit. With an observer, data goes through in 256 KiB
 * pieces, so observing and ciphering alternate.
 */
#include "crypto/aes_gcm.h"

#include <algorithm>
#include <climits>
#include <string>

#include <openssl/evp.h>

#include "core/helpers.h"

namespace velmaren::crypto {
namespace {

Err fail(std::string_view text) { return Err(std::string(text)); }

const EVP_CIPHER* gcm_cipher() {
  // Fetched once: an implicit fetch on every init costs a provider lookup.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// One context per thread, reset after every use so that no key schedule outlives its call.
class ThreadCipherContext {
 public:
  // A null context from EVP_CIPHER_CTX_new is handed on by get and refused by each caller.
  ThreadCipherContext() : ctx_(EVP_CIPHER_CTX_new()) {}
  ~ThreadCipherContext() { EVP_CIPHER_CTX_free(ctx_); }
  ThreadCipherContext(const ThreadCipherContext&) = delete;
  ThreadCipherContext& operator=(const ThreadCipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

class ScopedContext {
 public:
  ScopedContext() {
    // Made on the thread's first call and freed when the thread ends.
    thread_local ThreadCipherContext context;
    ctx_ = context.get();
  }
  ~ScopedContext() {
    // Resetting clears the key schedule and lets the next call on this thread set up the same
    // context afresh.
    if (ctx_ != nullptr) EVP_CIPHER_CTX_reset(ctx_);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// EVP counts in int: feed large buffers in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// Pieces handed to an observer: small enough to stay in the core's own cache.
constexpr std::size_t kObservedPiece = 256 * 1024;

bool run_update(EVP_CIPHER_CTX* ctx, Update update, ByteView in, std::uint8_t* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    // kSlice is 2^30, which fits in an int, so a buffer of 3 * 2^30 bytes takes three calls.
    const std::size_t piece = std::min(kSlice, in.size() - done);
    int written = 0;
    // GCM is a stream mode, so each update must write exactly as many bytes as it reads; anything
    // else counts as failure.
    if (update(ctx, out + done, &written, in.data() + done, static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece) {
      return false;
    }
    done += piece;
  }
  return true;
}

Status seal(ByteView key, const GcmIv& iv, ByteView plaintext, std::span<std::uint8_t> out,
            GcmTag& tag, const PlainPieceObserver& each_piece = {}) {
  // The key is checked first so that it gets its own message. A length mismatch between input and
  // output shares the generic failure.
  if (key.size() != kAesKeySize) return fail(kInvalidAesKeyLength);
  if (plaintext.size() > kGcmMaxPlaintext || out.size() != plaintext.size()) return fail(kAesGcmFailure);
  ScopedContext context;
  EVP_CIPHER_CTX* ctx = context.get();
  const EVP_CIPHER* cipher = gcm_cipher();
  if (ctx == nullptr || cipher == nullptr) return fail(kAesGcmFailure);
  if (EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) != 1) return fail(kAesGcmFailure);
  if (each_piece) {
    // Each piece is shown before it is sealed (the output may be the input itself).
    for (std::size_t done = 0; done < plaintext.size(); done += kObservedPiece) {
      const std::size_t piece = std::min(kObservedPiece, plaintext.size() - done);
      each_piece(plaintext.subspan(done, piece));
      if (!run_update(ctx, EVP_EncryptUpdate, plaintext.subspan(done, piece), out.data() + done)) {
        return fail(kAesGcmFailure);
      }
    }
  } else if (!run_update(ctx, EVP_EncryptUpdate, plaintext, out.data())) {
    return fail(kAesGcmFailure);
  }
  int final_len = 0;
  std::uint8_t final_block[16];
  // GCM holds nothing back, so Final must write zero bytes; final_block only gives it somewhere to
  // write.
  if (EVP_EncryptFinal_ex(ctx, final_block, &final_len) != 1 || final_len != 0) {
    return fail(kAesGcmFailure);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1) {
    return fail(kAesGcmFailure);
  }
  return Status::success();
}

}  // namespace

namespace detail {
Status aes256gcm_encrypt_with_iv(ByteView key, const GcmIv& iv, ByteView plaintext,
                                 std::span<std::uint8_t> ciphertext, GcmTag& tag) {
  return seal(key, iv, plaintext, ciphertext, tag);
}
}  // namespace detail

Status aes256gcm_encrypt_into(ByteView key, ByteView plaintext, std::span<std::uint8_t> ciphertext,
                              GcmIv& iv, GcmTag& tag, const PlainPieceObserver& each_piece) {
  if (key.size() != kAesKeySize) return fail(kInvalidAesKeyLength);
  // A fresh IV for every call. The caller's IV array is overwritten even when sealing then fails.
  fill_random(iv.data(), iv.size());
  return seal(key, iv, plaintext, ciphertext, tag, each_piece);
}

Result<GcmSealed> aes256gcm_encrypt(ByteView key, ByteView plaintext) {
  if (key.size() != kAesKeySize) return fail(kInvalidAesKeyLength);
  // Checked before the resize, so an oversize request fails without allocating.
  if (plaintext.size() > kGcmMaxPlaintext) return fail(kAesGcmFailure);
  GcmSealed sealed;
  sealed.ciphertext.resize(plaintext.size());
  Status status = aes256gcm_encrypt_into(key, plaintext, sealed.ciphertext, sealed.iv, sealed.tag);
  if (!status) return Err(status.error());
  return sealed;
}

Status aes256gcm_decrypt_into(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag,
                              std::span<std::uint8_t> plaintext, const PlainPieceObserver& each_piece) {
  if (key.size() != kAesKeySize) return fail(kInvalidAesKeyLength);
  if (iv.size() != kGcmIvSize) return fail(kInvalidGcmIvLength);
  if (tag.size() != kGcmTagSize) return fail(kInvalidGcmTagLength);
  if (ciphertext.size() > kGcmMaxCiphertext || plaintext.size() != ciphertext.size()) {
    return fail(kAesGcmFailure);
  }
  ScopedContext context;
  EVP_CIPHER_CTX* ctx = context.get();
  const EVP_CIPHER* cipher = gcm_cipher();
  if (ctx == nullptr || cipher == nullptr) return fail(kAesGcmFailure);
  // Failures are carried in ok instead of returning early, so every failure path reaches the wipe
  // below.
  bool ok = EVP_DecryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) == 1;
  if (ok && each_piece) {
    for (std::size_t done = 0; ok && done < ciphertext.size(); done += kObservedPiece) {
      const std::size_t piece = std::min(kObservedPiece, ciphertext.size() - done);
      ok = run_update(ctx, EVP_DecryptUpdate, ciphertext.subspan(done, piece), plaintext.data() + done);
      // The observer sees each piece only after it has been decrypted into the output buffer.
      if (ok) each_piece(ByteView(plaintext.data() + done, piece));
    }
  } else if (ok) {
    ok = run_update(ctx, EVP_DecryptUpdate, ciphertext, plaintext.data());
  }
  // OpenSSL compares the tag in constant time inside Final.
  GcmTag expected;
  // Copied into a writable array because the tag control takes a non-const pointer.
  std::copy(tag.begin(), tag.end(), expected.begin());
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expected.data()) == 1;
  int final_len = 0;
  std::uint8_t final_block[16];
  ok = ok && EVP_DecryptFinal_ex(ctx, final_block, &final_len) == 1 && final_len == 0;
  if (!ok) {
    // Erases plaintext written before the tag check, so a forged message leaves nothing readable.
    // When output and input share one buffer, the ciphertext is erased with it.
    wipe(plaintext.data(), plaintext.size());
    return fail(kAesGcmFailure);
  }
  return Status::success();
}

Result<Bytes> aes256gcm_decrypt(ByteView key, ByteView iv, ByteView ciphertext, ByteView tag) {
  if (key.size() != kAesKeySize) return fail(kInvalidAesKeyLength);
  if (iv.size() != kGcmIvSize) return fail(kInvalidGcmIvLength);
  if (tag.size() != kGcmTagSize) return fail(kInvalidGcmTagLength);
  if (ciphertext.size() > kGcmMaxCiphertext) return fail(kAesGcmFailure);
  // Sized to the ciphertext. On failure decrypt_into has already wiped it before it is dropped.
  Bytes plaintext(ciphertext.size());
  Status status = aes256gcm_decrypt_into(key, iv, ciphertext, tag, plaintext);
  if (!status) return Err(status.error());
  return plaintext;
}

}  // namespace velmaren::crypto
