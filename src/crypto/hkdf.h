// HKDF with SHA-256 (RFC 5869), extract then expand, through OpenSSL's KDF interface.
// Pure; any thread.
#pragma once

#include <span>

#include "core/result.h"
#include "crypto/bytes.h"

namespace velmaren::crypto {

// Fills `out` (at most 255 * 32 bytes). An empty salt or key material is allowed.
Status hkdf_sha256(ByteView salt, ByteView key_material, ByteView info, std::span<std::uint8_t> out);

}  // namespace velmaren::crypto
