// What the desktop shell is told about the application before it runs, fixed at build time:
// the identity, the one window declared up front (the main window), the pages' origin and the
// updater's settings. Built once before the event loop and read-only afterwards.
#pragma once

#include <string>
#include <vector>

namespace velmaren {

// The pages' own origin: every window loads its document from the embedded assets through
// this scheme, and local files through its "/__local/" paths (same origin, so a local image
// drawn into a canvas does not taint it).
inline constexpr const char* kAppScheme = "velmaren";
inline constexpr const char* kAppHost = "localhost";

struct WindowConfig {
  std::string label;
  std::string page;  // a document of the embedded assets
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
};

struct UpdaterConfig {
  std::string endpoint;    // empty: no update is offered
  std::string public_key;  // the deployer's own minisign key, as base64 text
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
};

// The configuration of this build.
AppConfig app_config();

// "velmaren://localhost/" followed by the document or path (without a leading "/").
std::string app_page_url(const std::string& page);

}  // namespace velmaren
