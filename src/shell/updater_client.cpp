#include "shell/qt_shell.h"

namespace velmaren {

void QtShell::run_updater(const std::string& facility, const json&, std::function<void(Result<json>)> done) {
  const AppConfig config = app_config();
  // No update service configured: nothing is offered and no request is made.
  if (config.updater.endpoint.empty()) {
    if (facility == "updater:check") return done(json(nullptr));
    return done(Err("no update has been found"));
  }
  done(Err("the updater is not available in this build"));
}

}  // namespace velmaren
