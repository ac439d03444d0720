// Small operations that the peer routes share: stealth mode, plain-body refusal, JSON bodies
// and files, this device's name and id, approval lookup, window raising, JSON member edits.
//
// Threading: any connection thread. Each says which lock it takes; none holds two.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "core/helpers.h"
#include "core/result.h"

namespace velmaren {

// True when "set-stealth-mode" exists and is exactly "true"; when it is absent or unreadable,
// the same test on "stealthMode"; false otherwise and when the database lock is poisoned.
// Takes and releases the database lock.
bool is_stealth_mode(const AppHandle& app);
bool is_stealth_mode(AppState& state);

// True when the body is not sealed and allow_insecure_data is off (a poisoned lock counts as
// off). A sealed body is never refused here. Takes the lock of allow_insecure_data.
bool plaintext_rejected(AppState& state, bool sealed);

// The body parsed as JSON, or the parser's description with " at line L column C".
Result<json> parse_request_json(std::string_view body);

// A file's content parsed as JSON; an error when it cannot be opened or read, or is not JSON.
Result<json> read_json_file(const std::string& path);

// A copy of AppState's device id.
std::string own_device_id(const AppHandle& app);
// This device's display name (read_device_name of the handle's state).
std::string own_device_name(const AppHandle& app);

// The first request whose id equals `request_id` byte for byte (the caller holds the lock of
// share_requests), or null.
ShareDownloadRequest* find_share_request(std::vector<ShareDownloadRequest>& requests,
                                         std::string_view request_id);

// Shows the window, then focuses it; failures of either are ignored.
void raise_window(Shell& shell, std::string_view label);

// Removes the member "ips" of an object and gives it back; nothing when absent.
std::optional<json> remove_ips_member(json& object);

// Inserts or replaces the member when the target is an object; otherwise drops the value.
void json_object_set(json& target, std::string_view key, json value);

// "poisoned lock: another task failed inside".
inline std::string poisoned_lock_text() { return poisoned_lock_error(); }

}  // namespace velmaren
