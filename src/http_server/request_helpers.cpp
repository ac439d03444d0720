/*
 * Reads the stealth flag from the settings database, decides whether an unsealed body is refused,
 * loads JSON from bodies and files, and covers small lookups, window raising and JSON member edits
 * for the peer routes. Each function takes at most one lock, the database lock or the
 * allow_insecure_data lock, and releases it before returning.
 */
#include "http_server/request_helpers.h"

#include <fstream>
#include <sstream>

#include "state/device_info.h"
#include "db/settings.h"

namespace velmaren {

namespace {

// The answer for one key: true/false when stored and readable, nothing otherwise.
std::optional<bool> stealth_setting(db::Connection& connection, std::string_view key) {
  // Both a failed read and a missing row give nothing here, so the caller moves on to its next
  // key.
  auto value = db::get_setting(connection, key);
  if (!value || !value->has_value()) return std::nullopt;
  // Any stored text other than exactly "true", such as "True" or "1", is a stored false, and it
  // stops the fall-back.
  return **value == "true";
}

}  // namespace

bool is_stealth_mode(AppState& state) {
  auto db = state.db.lock();
  if (db.poisoned()) return false;
  // A stored "set-stealth-mode" wins outright: "false" there returns false even when "stealthMode"
  // is "true".
  if (auto on = stealth_setting(*db, "set-stealth-mode")) return *on;
  return stealth_setting(*db, "stealthMode").value_or(false);
}

bool is_stealth_mode(const AppHandle& app) {
  auto state = app.try_state();
  // With no state yet, stealth counts as off.
  if (!state) return false;
  return is_stealth_mode(*state);
}

bool plaintext_rejected(AppState& state, bool sealed) {
  if (sealed) return false;
  auto allow = state.allow_insecure_data.lock();
  // Unlike the stealth lookup, a poisoned lock here refuses the plain body.
  if (allow.poisoned()) return true;
  return !*allow;
}

Result<json> parse_request_json(std::string_view body) { return parse_json_body(body); }

Result<json> read_json_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Err("cannot open " + path);
  std::ostringstream content;
  content << file.rdbuf();
  // Only a hard read failure (badbit) is reported here; the JSON parse decides everything else
  // about the content.
  if (file.bad()) return Err("cannot read " + path);
  return parse_json_body(content.str());
}

std::string own_device_id(const AppHandle& app) { return app.state().device_id; }

std::string own_device_name(const AppHandle& app) { return read_device_name(app.state()); }

ShareDownloadRequest* find_share_request(std::vector<ShareDownloadRequest>& requests, std::string_view request_id) {
  for (auto& request : requests) {
    if (request.request_id == request_id) return &request;
  }
  return nullptr;
}

void raise_window(Shell& shell, std::string_view label) {
  (void)shell.show_window(label);
  (void)shell.focus_window(label);
}

std::optional<json> remove_ips_member(json& object) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find("ips");
  if (found == object.end()) return std::nullopt;
  // The member is moved out before erase, because erase invalidates `found`.
  json removed = std::move(*found);
  object.erase(found);
  return removed;
}

void json_object_set(json& target, std::string_view key, json value) {
  if (target.is_object()) target[std::string(key)] = std::move(value);
}

}  // namespace velmaren
