// Stand-in for the embedded page table until the asset generator lands: one built-in main
// document, served for every path, and the "/__local/" path form.
#include "program/embedded_assets.h"

#include "core/text.h"

namespace velmaren {
namespace {

constexpr std::string_view kLocalPrefix = "/__local/";

constexpr std::string_view kIndexHtml = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>岚舟</title>
<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
font-family:sans-serif;background:#f8fafc;color:#0f172a}
button{font-size:18px;padding:12px 28px;border-radius:8px;border:0;background:#2563eb;color:#fff}</style>
</head><body><main><h1>岚舟</h1><button id="hello" type="button">开始</button></main>
<script>document.getElementById('hello').addEventListener('click',function(){this.textContent='已点击';});</script>
</body></html>
)";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<AssetReply> serve_embedded_asset(std::string_view) {
  return AssetReply{"text/html", std::string(kIndexHtml)};
}

std::string local_file_url_path(std::string_view absolute_path) {
  std::string out(kLocalPrefix);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : absolute_path) {
    if (is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
  }
  return out;
}

std::optional<std::string> local_file_path_from_url_path(std::string_view url_path) {
  if (url_path.substr(0, kLocalPrefix.size()) != kLocalPrefix) return std::nullopt;
  std::string_view encoded = url_path.substr(kLocalPrefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      if (i + 2 >= encoded.size() || hex_value(encoded[i + 1]) < 0 || hex_value(encoded[i + 2]) < 0)
        return std::nullopt;
      path.push_back(static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2])));
      i += 2;
    } else {
      path.push_back(encoded[i]);
    }
  }
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace velmaren
