/*
 * Works out the device's display name from a configured text, falling back to the host name or a
 * fixed default. configured_name rejects blank and stock texts; the two overloads differ only in
 * where the fallback comes from.
 */
#include "host/device_name.h"

#include <climits>
#include <cstring>
#include <unistd.h>

#include "core/text.h"

namespace velmaren {

namespace {
// The configured name when it names the device, else nothing.
std::optional<std::string> configured_name(std::string_view configured) {
  const std::string_view trimmed = trim_unicode_white_space(configured);
  if (trimmed.empty() || trimmed == kStockNameEnglish || trimmed == kStockNameChinese) return std::nullopt;
  return std::string(trimmed);
}
}  // namespace

std::string effective_device_name(std::string_view configured, const std::string& fallback) {
  return configured_name(configured).value_or(fallback);
}

std::string effective_device_name(std::string_view configured) {
  auto named = configured_name(configured);
  return named ? std::move(*named) : default_device_name();
}

std::string device_name_from_host(const std::optional<std::string>& host_bytes) {
  if (!host_bytes) return std::string(kFallbackDeviceName);
  const std::string& bytes = *host_bytes;
  // strnlen stops at the first NUL, so the zero padding of the gethostname buffer is dropped;
  // invalid UTF-8 is repaired, not rejected.
  return to_utf8_lossy(std::string_view(bytes.data(), strnlen(bytes.data(), bytes.size())));
}

std::optional<std::string> read_host_name() {
  long max = sysconf(_SC_HOST_NAME_MAX);
  // Never less than 255, and the one byte added below keeps room for a terminator.
  if (max < 255) max = 255;
  std::string buffer(static_cast<std::size_t>(max) + 1, '\0');
  if (gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  return device_name_from_host(buffer);
}

std::string default_device_name() { return read_host_name().value_or(std::string(kFallbackDeviceName)); }

}  // namespace velmaren
