// Which of the shell's own page facilities (window queries, dialogs, opening URLs, the updater,
// ...) a page may call, fixed at build time. The two page commands are outside the table and
// always allowed to pages of our origin. The shell checks every facility call against it.
//
// Pure functions over a compiled table; any thread.
#pragma once

#include <string_view>

#include "core/result.h"

namespace velmaren {

enum class PageFamily { events, window_queries, dialogs, opening, process, updater, notifications };

struct PageGrant {
  std::string_view facility;
  PageFamily family;
};

// One page's call of a facility.
struct PageFacilityCall {
  // The page was loaded from our own scheme and host. A page of any other origin has no grant.
  bool app_origin = false;
  // The calling window's label. Every grant holds for every window, also those made later.
  std::string_view window;
  std::string_view facility;
  // The URL of an opening call; it must also lie in the opening scope.
  std::string_view url;
};

// The grant of a facility, if it has one.
const PageGrant* find_page_grant(std::string_view facility);

// Allowed, or refused with the not-allowed text naming the facility.
Status check_page_facility(const PageFacilityCall& call);

// The URLs a page may open with the system: "http://…", "https://…", "mailto:…", "tel:…".
bool in_opening_scope(std::string_view url);

}  // namespace velmaren
