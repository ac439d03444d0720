// The pages built into the program: a request path of the app scheme to its asset, and the
// "/__local/" paths through which the pages load local files by absolute path. Qt-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmaren {

struct AssetReply {
  std::string mime_type;
  std::string body;  // decompressed
};

// A request path of the app scheme ("/", "/settings", "/assets/x.js?v=1#f", ...) to its
// asset, with the fallback rules (unknown routes give index.html as text/html); an error text
// when the stream is corrupt or nothing matches.
Result<AssetReply> serve_embedded_asset(std::string_view url_path);

// "/__local/<percent-encoded absolute path>" <-> absolute path.
std::string local_file_url_path(std::string_view absolute_path);
std::optional<std::string> local_file_path_from_url_path(std::string_view url_path);

}  // namespace velmaren
