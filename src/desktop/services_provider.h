// Files that other applications hand to the program: the desktop entry's "Open with" starts
// "velmaren --open <files>", which a running program receives as a second launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"

namespace velmaren {

inline constexpr std::string_view kOpenOption = "--open";

// Through the shared application handle: nothing before the setup stored it; else the paths
// wait for the main page or reach it as deliver_external_files says.
void services_open_file(std::vector<std::string> paths);

// Lets second launches with "--open" deliver their files; once per process (later calls do
// nothing).
void register_services_provider(const AppHandle& app);
bool services_provider_registered();

}  // namespace velmaren
