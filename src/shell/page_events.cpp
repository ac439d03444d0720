#include "shell/page_events.h"

namespace velmaren {

std::string page_event_script(std::string_view event, const json& payload) {
  const json detail = {{"event", std::string(event)}, {"payload", payload}};
  // Dumped as ASCII, so no character of a payload (U+2028 included) can end the script early.
  return "window.dispatchEvent(new CustomEvent('velmaren-event',{detail:" +
         detail.dump(-1, ' ', true, json::error_handler_t::replace) + "}));";
}

}  // namespace velmaren
