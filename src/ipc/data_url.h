// The bytes of a data URL that a page hands over ("data:<type>;base64,<text>"): everything
// after the first "," is standard base64. The rejection texts are the pages' contract.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmaren::ipc {

// "Invalid data URL" without a ",", "Base64 decode error: " and the decoder's text for a bad
// payload; otherwise the decoded bytes.
Result<std::string> decode_data_url(std::string_view url);

// "data:image/png;base64," followed by the base64 of the PNG bytes.
std::string png_data_url(std::string_view png);

}  // namespace velmaren::ipc
