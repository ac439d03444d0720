/*
 * Frees OpenSSL's per-thread state for the calling thread.
 */
#include "crypto/thread_state.h"

#include <openssl/crypto.h>

namespace velmaren::crypto {

void release_thread_state() { OPENSSL_thread_stop(); }

}  // namespace velmaren::crypto
