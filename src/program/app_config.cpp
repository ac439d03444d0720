/*
 * Builds this build's AppConfig, with the identifier and updater settings from build-time macros
 * and one main window that starts hidden. It also turns page names into URLs on the application's
 * own origin.
 */
#include "program/app_config.h"

#include "state/device_info.h"

namespace velmaren {

AppConfig app_config() {
  AppConfig config;
  config.product_name = "岚舟";
  config.version = std::string(app_version());
  config.identifier = VELMAREN_BUNDLE_ID;
  config.package_name = "velmaren-pc-qelt";
  WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = config.product_name;
  main_window.width = 900;
  main_window.height = 670;
  main_window.min_width = 850;
  main_window.min_height = 600;
  main_window.visible = false;  // the main page shows it once it has loaded
  config.windows.push_back(main_window);
  config.updater.endpoint = VELMAREN_UPDATER_ENDPOINT;
  config.updater.public_key = VELMAREN_UPDATER_PUBKEY;
  return config;
}

std::string app_page_url(const std::string& page) {
  std::string url = std::string(kAppScheme) + "://" + kAppHost + "/";
  url += page.empty() || page[0] != '/' ? page : page.substr(1);
  return url;
}

}  // namespace velmaren
