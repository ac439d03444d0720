/*
 * Builds the device profile from two DMI files: chassis_type decides laptop or desktop, and
 * product_name, when non-blank, becomes the model. detect_mac_model reads the files only on its
 * first call and returns the same cached profile after that.
 */
#include "host/host_profile.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "core/text.h"

namespace velmaren {
namespace {

// Reads the whole file as bytes; nothing comes back when it cannot be opened or a read error
// occurs.
std::optional<std::string> read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool is_laptop_chassis(const std::string& chassis_text) {
  // Trimming lets a reading such as "9\n" match "9".
  const std::string_view trimmed = trim_unicode_white_space(chassis_text);
  // SMBIOS chassis types: portable, laptop, notebook, sub-notebook, convertible, detachable.
  for (const char* laptop : {"8", "9", "10", "14", "31", "32"}) {
    if (trimmed == laptop) return true;
  }
  return false;
}

}  // namespace

HostProfile host_profile_from_dmi(const std::optional<std::string>& chassis_type,
                                  const std::optional<std::string>& product_name) {
  HostProfile profile{"desktop", "Linux Device", kPlatformText};
  if (chassis_type && is_laptop_chassis(*chassis_type)) profile.type = "laptop";
  if (product_name) {
    const std::string model(trim_unicode_white_space(to_utf8_lossy(*product_name)));
    if (!model.empty()) profile.model = model;
  }
  return profile;
}

const HostProfile& detect_mac_model() {
  static std::once_flag once;
  static HostProfile profile;
  std::call_once(once, [] {
    profile = host_profile_from_dmi(read_small_file("/sys/class/dmi/id/chassis_type"),
                                    read_small_file("/sys/class/dmi/id/product_name"));
  });
  return profile;
}

}  // namespace velmaren
