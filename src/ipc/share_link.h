// Creating a share link for a local file: the file's row, a free 4-character code, the
// shared_files row, the link's URL and the "share-list-updated" event.
//
// Threading: a blocking-pool thread; the `db` lock is held from the code draw to the reply, so
// two creations never pick the same code.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"
#include "protocol/wire.h"

namespace velmaren::ipc {

// The code's alphabet: no 0, 1, l or o.
inline constexpr std::string_view kShareCodeAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::size_t kShareCodeLength = velmaren::kShareCodeLength;
// Draws before creation gives up: with a million codes this is reached only when nearly all of
// them are taken, and then the caller hears so instead of the database lock being held forever.
inline constexpr int kMaxShareCodeDraws = 10'000;
inline constexpr std::string_view kShareListUpdatedEvent = "share-list-updated";

// Four characters of the alphabet, each drawn uniformly with the system's secure generator.
std::string random_share_code();

using ShareCodeDraw = std::function<std::string()>;

// args: [path (text), oneTime (boolean, default true), requireApproval (boolean, default
// true)]. Answers {"success": true, "url", "share": ShareListEntry}; rejects with the
// poisoned-lock text, a database error, or the exhausted-draw text.
IpcReply create_share_link(const AppHandle& app, AppState& state, json args,
                           const ShareCodeDraw& draw = random_share_code);

// The name a share shows for the path: its last component, or "file" when there is none or it
// is not valid UTF-8.
std::string share_file_name(std::string_view path);

}  // namespace velmaren::ipc
