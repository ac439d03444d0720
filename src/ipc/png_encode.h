// PNG encoding of clipboard images: 8 bits a channel, colour type RGBA (6), no interlacing,
// the fast compression level and a filter chosen per row.
//
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace velmaren::ipc {

// The PNG bytes of width × height RGBA pixels (rows top to bottom). The buffer must hold
// exactly width × height × 4 bytes (a product that overflows never matches); otherwise fails
// with "Invalid buffer length: expected {} got {} for {}x{} image".
Result<std::string> encode_rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

}  // namespace velmaren::ipc
