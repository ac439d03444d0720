#include "program/page_permissions.h"

#include <array>
#include <string>

namespace velmaren {
namespace {

// Window actions, the clipboard, start at login, ending the process and opening local paths are
// absent on purpose: the pages reach those through their own channels, which check what they do.
constexpr std::array kGrants = {
    PageGrant{"event:emit", PageFamily::events},
    PageGrant{"event:emit-to", PageFamily::events},
    PageGrant{"window:list", PageFamily::window_queries},
    PageGrant{"window:is-maximized", PageFamily::window_queries},
    PageGrant{"window:is-visible", PageFamily::window_queries},
    PageGrant{"window:is-focused", PageFamily::window_queries},
    PageGrant{"window:title", PageFamily::window_queries},
    // The double click on a drag region; the drag itself goes through "window-drag".
    PageGrant{"window:toggle-maximize", PageFamily::window_queries},
    PageGrant{"dialog:open", PageFamily::dialogs},
    PageGrant{"dialog:save", PageFamily::dialogs},
    PageGrant{"dialog:message", PageFamily::dialogs},
    // A context menu at the pointer; it answers the chosen item's id and runs nothing itself.
    PageGrant{"menu:popup", PageFamily::dialogs},
    PageGrant{"opener:open-url", PageFamily::opening},
    PageGrant{"app:restart", PageFamily::process},
    PageGrant{"updater:check", PageFamily::updater},
    PageGrant{"updater:download", PageFamily::updater},
    PageGrant{"updater:install", PageFamily::updater},
    PageGrant{"notification:permission", PageFamily::notifications},
    PageGrant{"notification:request-permission", PageFamily::notifications},
    PageGrant{"notification:show", PageFamily::notifications},
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix;
}

Err not_allowed(std::string_view facility) { return Err("not allowed: " + std::string(facility)); }

}  // namespace

const PageGrant* find_page_grant(std::string_view facility) {
  for (const PageGrant& grant : kGrants) {
    if (grant.facility == facility) return &grant;
  }
  return nullptr;
}

bool in_opening_scope(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (starts_with(url, scheme)) return true;
  }
  return false;
}

Status check_page_facility(const PageFacilityCall& call) {
  if (!call.app_origin) return not_allowed(call.facility);
  const PageGrant* grant = find_page_grant(call.facility);
  if (grant == nullptr) return not_allowed(call.facility);
  if (grant->family == PageFamily::opening && !in_opening_scope(call.url)) {
    return Err("not allowed: " + std::string(call.facility) + " outside its scope: " + std::string(call.url));
  }
  return Status::success();
}

}  // namespace velmaren
