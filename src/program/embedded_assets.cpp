/*
 * Maps app-scheme request paths to embedded assets and their content types, and converts local
 * file paths to and from the prefixed URL form. serve_asset strips the query, fragment and one
 * trailing slash, then percent-decodes. It then tries a fixed list of keys through fetch_asset and
 * types the first body found with asset_mime_type. asset_mime_type sniffs the bytes before falling
 * back to extension_type.
 */
#include "program/embedded_assets.h"

#include <array>

#include "core/text.h"

namespace velmaren {

namespace {

std::string_view cut_query_and_fragment(std::string_view url_path) {
  // Without '?' or '#', find_first_of gives npos and substr keeps the whole path.
  return url_path.substr(0, url_path.find_first_of("?#"));
}

// The HTML signatures of the WHATWG sniffing rules: leading white space, then one of these
// openings, case-insensitive, followed by a space or ">" (the comment opening needs neither).
bool looks_like_html(std::string_view body) {
  std::size_t start = body.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return false;
  const std::string_view text = body.substr(start);
  if (text.starts_with("<!--")) return true;
  static constexpr std::array<std::string_view, 16> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
      "<TABLE",         "<A",    "<STYLE", "<TITLE", "<B",      "<BODY", "<BR", "<P"};
  for (const std::string_view tag : kTags) {
    if (!starts_with_ascii_ignoring_case(text, tag)) continue;
    // The tag must be followed by a space or '>': "<a href" matches "<A", "<abbr" does not, and a
    // tag at the very end of the body does not count.
    if (text.size() > tag.size() && (text[tag.size()] == ' ' || text[tag.size()] == '>')) return true;
  }
  return false;
}

std::string_view extension_type(std::string_view requested_path) {
  const std::size_t slash = requested_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? requested_path : requested_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name without a dot, such as the route "settings", is typed as HTML; "App.Min.JS" gives the
  // extension "js".
  if (dot == std::string_view::npos) return "text/html";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  struct Type {
    std::string_view ext, type;
  };
  static constexpr std::array<Type, 15> kTypes = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"txt", "text/plain"},
      {"rtf", "application/rtf"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
  }};
  for (const Type& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "text/html";
}

}  // namespace

std::string asset_mime_type(std::string_view requested_path, std::string_view body) {
  // SVG is XML and never sniffed: its extension decides.
  if (looks_like_html(body)) return "text/html";
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // Needs 12 bytes: "RIFF" at the start and "WAVE" at offset 8.
  if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WAVE") return "audio/x-wav";
  return std::string(extension_type(requested_path));
}

Result<AssetReply> serve_asset(const AssetTable& table, std::string_view url_path) {
  std::string_view raw = cut_query_and_fragment(url_path);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  const std::string path = percent_decode_path(raw);
  // Example: "/" becomes "" and so "index.html"; "/settings/?x=1" becomes "settings".
  const std::string name = path.empty() ? std::string("index.html") : path.substr(path.starts_with('/') ? 1 : 0);

  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    // A key whose stream fails to decode is skipped like a missing one, and the next candidate is
    // tried.
    auto body = fetch_asset(table, key);
    if (!body) continue;
    AssetReply reply;
    // The type comes from the requested name and the body, not from the key that matched, so
    // "/settings" answered by "/index.html" is typed from "settings" and the bytes.
    reply.mime_type = asset_mime_type(name, *body);
    reply.body = std::move(*body);
    return reply;
  }
  return Err("no embedded asset answers " + std::string(url_path) + " (not even /index.html)");
}

Result<AssetReply> serve_embedded_asset(std::string_view url_path) {
  return serve_asset(embedded_asset_table(), url_path);
}

std::string local_file_url_path(std::string_view absolute_path) {
  return std::string(kLocalFilePrefix) + percent_encode_non_alnum(absolute_path);
}

std::optional<std::string> local_file_path_from_url_path(std::string_view url_path) {
  const std::string_view raw = cut_query_and_fragment(url_path);
  if (!raw.starts_with(kLocalFilePrefix)) return std::nullopt;
  const std::string_view rest = raw.substr(kLocalFilePrefix.size());
  std::string path = percent_decode_path(rest);
  // The pages write a path segment by segment ("/__local/home/u/a.png" for /home/u/a.png): a
  // literal slash after the first segment marks that form, whose leading slash the prefix took.
  if (!path.starts_with('/') && !rest.starts_with('%') && rest.find('/') != std::string_view::npos) path.insert(0, 1, '/');
  // Example: rest "%2Fhome%2Fu%2Fa.png" decodes to "/home/u/a.png"; rest "home/u/a.png" got its
  // slash back above; rest "a.png" stays relative and is refused here, as is a path with a NUL
  // decoded from "%00".
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace velmaren
