/*
 * Turns launch arguments into paths. For setup, the program name and options pass unchanged, file
 * URLs become local paths, other URLs are dropped, and anything else is joined to the working
 * directory. For a second launch, the arguments are logged quoted, and only existing paths are
 * kept.
 */
#include "desktop/launch_arguments.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/text.h"

namespace velmaren {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URL path: "+" is a plus sign here, not a space.
std::string decode_url_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the percent sign: "%41" gives "A", while "%4" at the
    // end or "%zz" stays as written.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

// An absolute argument replaces cwd: "/home/u" with "a.txt" gives "/home/u/a.txt", but with
// "/tmp/a" gives "/tmp/a".
std::string join(const std::string& cwd, const std::string& argument) {
  return (std::filesystem::path(cwd) / std::filesystem::path(argument)).string();
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is lowercased, so the prefix must be given in lower case.
    const char a = static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i]);
    if (a != prefix[i]) return false;
  }
  return true;
}

void append_debug_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

bool looks_like_url(std::string_view argument) {
  if (starts_with_ci(argument, "file:")) return true;
  const std::size_t colon = argument.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!((argument[0] >= 'a' && argument[0] <= 'z') || (argument[0] >= 'A' && argument[0] <= 'Z'))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = argument[i];
    if (!(is_ascii_alnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return argument.substr(colon + 1, 2) == "//";
}

std::optional<std::string> local_path_from_file_url(std::string_view url) {
  if (!starts_with_ci(url, "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  const std::size_t end = rest.find_first_of("?#");
  // The query and fragment are cut before the host and path are read.
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  // A relative form such as file:a is refused.
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path = decode_url_path(rest);
  if (!is_valid_utf8(path) || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> launch_arguments_for_setup(const std::vector<std::string>& argv,
                                                    const std::string& cwd) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    // The program name, empty arguments and options are kept unchanged.
    if (i == 0 || argument.empty() || argument[0] == '-') {
      out.push_back(argument);
    } else if (looks_like_url(argument)) {
      // A URL that is not a usable file URL is dropped.
      if (auto path = local_path_from_file_url(argument)) out.push_back(std::move(*path));
    } else {
      out.push_back(join(cwd, argument));
    }
  }
  return out;
}

std::string second_launch_log_line(const std::vector<std::string>& args, const std::string& cwd) {
  std::string line = "New instance launched with args: [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ", ";
    // For example, the argument a b is written as "a b" with quotes, and a quote inside it is
    // escaped with a backslash.
    append_debug_text(line, args[i]);
  }
  line += "], cwd: ";
  line += cwd;
  return line;
}

std::vector<std::string> second_launch_paths(const std::vector<std::string>& args,
                                             const std::string& cwd) {
  std::vector<std::string> paths;
  // Starts after the program name and skips options and unusable URLs.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string argument = args[i];
    if (!argument.empty() && argument[0] == '-') continue;
    if (looks_like_url(argument)) {
      auto path = local_path_from_file_url(argument);
      if (!path) continue;
      argument = std::move(*path);
    }
    // A decoded file URL is absolute, so joining leaves it unchanged. The result is kept only when
    // it exists and is valid UTF-8.
    std::string joined = join(cwd, argument);
    if (exists(joined) && is_valid_utf8(joined)) paths.push_back(std::move(joined));
  }
  return paths;
}

}  // namespace velmaren
