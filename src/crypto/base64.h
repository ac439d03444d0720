// The one base64 codec of the program: RFC 4648 standard alphabet with "=" padding.
// Decoding is strict, so that every byte string has exactly one accepted text: the length is a
// multiple of 4, padding only as the last one or two characters and only as many as the length
// needs, the unused low bits of the last symbol are zero, and anything else (white space, line
// breaks, "-" and "_" of the URL-safe alphabet) is refused. The empty text decodes to no bytes.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/bytes.h"

namespace velmaren::crypto {

std::string base64_encode(ByteView bytes);
inline std::string base64_encode(std::string_view bytes) { return base64_encode(byte_view(bytes)); }

// The decoded bytes, or a text naming what is wrong (and where).
Result<Bytes> base64_decode(std::string_view text);

// Characters needed for `size` bytes (a 32-byte key: 44).
constexpr std::size_t base64_encoded_size(std::size_t size) { return (size + 2) / 3 * 4; }

}  // namespace velmaren::crypto
