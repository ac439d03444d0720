// This device's display name: the user's setting, or the machine's host name.
#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace velmaren {

// The texts a setting may hold without naming the device.
inline constexpr std::string_view kStockNameEnglish = "My Device";
inline constexpr std::string_view kStockNameChinese = "我的电脑";
inline constexpr std::string_view kFallbackDeviceName = "Linux Device";

// Trimmed of Unicode white space; empty or a stock name gives default_device_name().
std::string effective_device_name(std::string_view configured);
// The same with the fallback given (tests inject the host name).
std::string effective_device_name(std::string_view configured, const std::string& fallback);

// The machine's host name (invalid UTF-8 repaired), or nothing when the system gives none.
std::optional<std::string> read_host_name();
// The host name, or "Linux Device" when the system gives none.
std::string default_device_name();
// default_device_name for a given gethostname outcome (nullopt: the call failed).
std::string device_name_from_host(const std::optional<std::string>& host_bytes);

}  // namespace velmaren
