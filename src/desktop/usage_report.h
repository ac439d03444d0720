// The one-time usage report: a HEAD request made by curl; after curl's own success the
// database remembers "app-statistics-reported" = "true" so a database reports once.
//
// This build has no statistics service of its own: the base address and the application's
// identifier are settings that default to empty (build options VELMAREN_STATISTICS_BASE_URL
// and VELMAREN_STATISTICS_APP_ID, overridden by environment variables of the same names), and
// an empty address sends nothing.
#pragma once

#include <string>
#include <string_view>

namespace velmaren {

// base + "/v1/public/statistics/" + app id + "/addOnly?from=" + the percent-encoded platform;
// empty when the base address is empty.
std::string build_report_address(std::string_view base_address, std::string_view app_id,
                                 std::string_view platform);

// The address from the build options and the environment, for this computer's platform.
std::string configured_report_address();

// Body of the report's thread: one attempt, then "app-statistics-reported" stored on a
// connection of its own after curl exits with 0.
void report_statistics(const std::string& address, const std::string& database_path);

}  // namespace velmaren
