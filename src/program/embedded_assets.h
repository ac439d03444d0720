// The pages as the windows receive them: a request path of the app scheme mapped to an embedded
// asset with the fallback rules of a single-page application, and the URL form under which the
// same origin serves local files by absolute path. Pure functions of constant data; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "program/asset_table.h"

namespace velmaren {

struct AssetReply {
  std::string mime_type;
  std::string body;  // decompressed
};

// The URL path of a request to the app scheme, still percent-encoded ("/", "/settings",
// "/assets/x.js?v=1#f", ...), to the asset that answers it: the path itself, then with ".html",
// then with "/index.html", finally "/index.html", so every route a page may show lands on the
// main document. Query and fragment play no part. The error (the shell answers it as a failed
// request) names the path; it comes only when not even "/index.html" can be served.
Result<AssetReply> serve_asset(const AssetTable& table, std::string_view url_path);
// The same over the pages built into this program.
Result<AssetReply> serve_embedded_asset(std::string_view url_path);

// The content type of an answer: the bytes' own signature first (HTML documents, PNG, WAV),
// else the extension of the path that was asked for; "text/html" when neither tells.
std::string asset_mime_type(std::string_view requested_path, std::string_view body);

// Local files share the pages' origin (a cross-origin image would taint a canvas), under this
// prefix followed by the whole absolute path percent-encoded, "/" included, as one segment.
inline constexpr std::string_view kLocalFilePrefix = "/__local/";
std::string local_file_url_path(std::string_view absolute_path);
// The absolute path back from such a URL path (a query or fragment is cut off first); nothing
// when the path is not under the prefix, does not decode to an absolute path, or holds a NUL.
std::optional<std::string> local_file_path_from_url_path(std::string_view url_path);

}  // namespace velmaren
