// Starting outgoing transfers: one file (start_outgoing_transfer), a list of files to a bound
// device (start_file_send) or to a face-to-face peer (start_f2f_file_send), one after another.
// After each upload the transfer's id leaves the outgoing registry, the cancelled and the paused
// transfers, and a failure or cancellation is reported to the pages.
//
// Threading: each call runs on its caller's thread (a page-command worker) for the whole
// upload; sends started by different commands run side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "core/helpers.h"
#include "state/f2f_grants.h"
#include "peer_client/upload_workers.h"

namespace velmaren {

// {"success": true, "transferId"} or {"success": false, "error"}. Never fails as a call.
json start_outgoing_transfer(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
                             std::string_view source_path, std::string_view device_id,
                             std::optional<std::string> transfer_id, std::optional<std::string> f2f_token,
                             UploadWorkers* workers = nullptr);

// One FileSendResult {"error", "path", "success", "transferId"} per element of `paths`, in order;
// the peer address is args[0] (when text) and the port args[1] (peer_port_arg).
json start_file_send(const AppHandle& app, const json& args, const json& paths, const json& transfer_ids,
                     std::string_view device_id);
json start_f2f_file_send(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
                         std::string_view f2f_token, const json& paths, const json& transfer_ids,
                         std::string_view device_id);

// The SendFilesReply of a list send: "success" when one file went through, "results", and for
// sends to a bound device "unbound" when a file failed as not bound.
json send_files_reply(const json& results, bool with_unbound);

// The channel's port: args[index] when it is a JSON integer from 0 to 65535, else 38888.
std::uint16_t peer_port_arg(const json& args, std::size_t index);
// args[index] when it is a text, else the empty text.
std::string text_arg(const json& args, std::size_t index);

}  // namespace velmaren
