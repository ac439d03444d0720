/*
 * Builds the usage report address from build options or environment variables and sends it once
 * with curl; a success is recorded in the database under "app-statistics-reported".
 */
#include "desktop/usage_report.h"

#include <cstdlib>

#include "core/log.h"
#include "core/child_process.h"
#include "host/host_profile.h"
#include "core/text.h"
#include "db/database.h"
#include "db/settings.h"

#ifndef VELMAREN_STATISTICS_BASE_URL
#define VELMAREN_STATISTICS_BASE_URL ""
#endif
#ifndef VELMAREN_STATISTICS_APP_ID
#define VELMAREN_STATISTICS_APP_ID ""
#endif

namespace velmaren {

std::string build_report_address(std::string_view base_address, std::string_view app_id,
                                 std::string_view platform) {
  if (base_address.empty()) return {};
  std::string address(base_address);
  address += "/v1/public/statistics/";
  address += app_id;
  address += "/addOnly?from=";
  address += percent_encode_non_alnum(platform);
  return address;
}

std::string configured_report_address() {
  const char* base = std::getenv("VELMAREN_STATISTICS_BASE_URL");
  const char* app_id = std::getenv("VELMAREN_STATISTICS_APP_ID");
  // An environment variable that is set, even to an empty text, overrides the build option; an
  // empty base then yields no address.
  return build_report_address(base != nullptr ? base : VELMAREN_STATISTICS_BASE_URL,
                              app_id != nullptr ? app_id : VELMAREN_STATISTICS_APP_ID,
                              detect_mac_model().platform);
}

void report_statistics(const std::string& address, const std::string& database_path) {
  // curl would read an address that begins with "-" as an option.
  if (address.empty() || address.front() == '-') return;
  auto outcome = run_and_wait({"curl", "-s", "-o", "/dev/null", "-I", address});
  // A curl that cannot be started returns without a log; a curl that ran and failed logs a failure
  // and stores nothing.
  if (!outcome.ok()) return;
  if (!outcome->exited || outcome->exit_code != 0) {
    log_notice("Statistics", "usage report failed");
    return;
  }
  // The flag is written on a connection opened here; if the database cannot be opened or written,
  // the "sent" notice is still logged.
  if (auto connection = db::open_database(database_path); connection.ok()) {
    (void)db::set_setting(*connection, "app-statistics-reported", "true");
  }
  log_notice("Statistics", "usage report sent");
}

}  // namespace velmaren
