// How a native event reaches a page: a script that raises it inside the page.
#pragma once

#include <string>
#include <string_view>

#include "core/helpers.h"

namespace velmaren {

// Dispatches the DOM event "velmaren-event" with detail {event, payload} on the page's window;
// the page bridge turns it into the listeners of that event name.
std::string page_event_script(std::string_view event, const json& payload);

}  // namespace velmaren
