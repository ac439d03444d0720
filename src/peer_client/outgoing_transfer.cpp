/*
 * Sends files to a peer and shapes the results for the caller. start_outgoing_transfer runs one
 * file through send_files_to_device, then clears the transfer's id from the transfer tables; on
 * failure it emits a cancelled or failed progress event. send_each loops a path list through it
 * with one shared UploadWorkers, and send_files_reply sums the per-file results. The argument
 * helpers fall back to an empty text or kPeerPort on malformed input.
 */
#include "peer_client/outgoing_transfer.h"

#include "protocol/wire.h"
#include "state/transfer_tables.h"
#include "peer_client/upload_driver.h"
#include "peer_client/upload_http.h"

namespace velmaren {

namespace {

json file_send_result(const json& path, const json& reply) {
  json result = json::object();
  result["path"] = path.is_string() ? path : json("");
  // Only a boolean true in the reply counts; error and transferId pass through as they are, or as
  // null when absent.
  result["success"] = reply.value("success", false) == true;
  result["error"] = reply.contains("error") ? reply["error"] : json(nullptr);
  result["transferId"] = reply.contains("transferId") ? reply["transferId"] : json(nullptr);
  return result;
}

// A short, missing or non-text list entry yields no id for that file.
std::optional<std::string> transfer_id_at(const json& transfer_ids, std::size_t index) {
  if (!transfer_ids.is_array() || index >= transfer_ids.size() || !transfer_ids[index].is_string()) {
    return std::nullopt;
  }
  return transfer_ids[index].get<std::string>();
}

json send_each(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
               const std::optional<std::string>& f2f_token, const json& paths, const json& transfer_ids,
               std::string_view device_id) {
  json results = json::array();
  if (!paths.is_array()) return results;
  // One set of upload threads serves every file of the list.
  UploadWorkers workers;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A non-text path is still tried as an empty path, so each entry gets one result at the same
    // position.
    const std::string path = paths[i].is_string() ? paths[i].get<std::string>() : std::string();
    const json reply =
        start_outgoing_transfer(app, peer_ip, peer_port, path, device_id, transfer_id_at(transfer_ids, i), f2f_token,
                                &workers);
    results.push_back(file_send_result(paths[i], reply));
  }
  return results;
}

}  // namespace

json start_outgoing_transfer(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
                             std::string_view source_path, std::string_view device_id,
                             std::optional<std::string> transfer_id, std::optional<std::string> f2f_token,
                             UploadWorkers* workers) {
  // A pause left from an earlier transfer of this id must not hold the new one back; a
  // cancellation stays, so a transfer cancelled before it started answers cancelled.
  TransferTables& tables = app.state().transfers;
  if (transfer_id) tables.paused_transfers.remove(*transfer_id);
  // The transfer's id leaves every table once its upload has ended.
  const auto forget = [&tables](const std::string& id) {
    tables.outgoing_transfers.remove(id);
    tables.cancelled_transfers.remove(id);
    tables.paused_transfers.remove(id);
  };

  UploadOutcome outcome =
      send_files_to_device(app, peer_ip, peer_port, source_path, device_id, std::move(transfer_id),
                           std::move(f2f_token), workers);
  if (!outcome.error) {
    const std::string id = outcome.transfer_id.value_or("");
    forget(id);
    return json{{"success", true}, {"transferId", id}};
  }
  // Without a transfer id no event is emitted; only the error reply returns.
  if (outcome.transfer_id) {
    const std::string& id = *outcome.transfer_id;
    // This is read before forget, which removes the cancellation record. A cancelled error with no
    // local record means the peer ended the transfer.
    const bool cancelled_here = is_transfer_cancelled(tables, id);
    forget(id);
    const std::string file_name = transfer_file_name(source_path);
    if (*outcome.error == kTransferCancelledText) {
      json event = outgoing_progress_json(id, file_name, 0, 0, "cancelled");
      event["cancelledByPeer"] = !cancelled_here;
      (void)app.emit("transfer-progress", event);
    } else {
      emit_outgoing_progress(app, id, file_name, 0, 0, "failed", *outcome.error);
    }
  }
  return json{{"success", false}, {"error", *outcome.error}};
}

json start_file_send(const AppHandle& app, const json& args, const json& paths, const json& transfer_ids,
                     std::string_view device_id) {
  // Plain sends carry no f2f token; the peer address and port are the first two arguments.
  return send_each(app, text_arg(args, 0), peer_port_arg(args, 1), std::nullopt, paths, transfer_ids, device_id);
}

json start_f2f_file_send(const AppHandle& app, std::string_view peer_ip, std::uint16_t peer_port,
                         std::string_view f2f_token, const json& paths, const json& transfer_ids,
                         std::string_view device_id) {
  return send_each(app, peer_ip, peer_port, std::string(f2f_token), paths, transfer_ids, device_id);
}

json send_files_reply(const json& results, bool with_unbound) {
  bool any_success = false;
  bool unbound = false;
  for (const json& result : results) {
    // One accepted file is enough for overall success.
    if (result.value("success", false) == true) any_success = true;
    const auto error = result.find("error");
    if (error != result.end() && error->is_string()) {
      const std::string& text = error->get_ref<const std::string&>();
      // Any of these three error texts marks the result unbound; the flag is added to the reply
      // only when with_unbound is set.
      if (text == "unbound" || text == "Device is not bound" || text == "AUTH_NOT_BOUND") unbound = true;
    }
  }
  json reply = {{"success", any_success}, {"results", results}};
  if (with_unbound) reply["unbound"] = unbound;
  return reply;
}

std::uint16_t peer_port_arg(const json& args, std::size_t index) {
  if (!args.is_array() || index >= args.size()) return kPeerPort;
  const json& value = args[index];
  // Integers from 0 to 65535 are accepted whether stored as unsigned or signed; -1, 70000, 80.5 or
  // "8080" all give kPeerPort.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) {
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65535) {
    return static_cast<std::uint16_t>(value.get<std::int64_t>());
  }
  return kPeerPort;
}

std::string text_arg(const json& args, std::size_t index) {
  // Missing or non-text entries give an empty string.
  if (!args.is_array() || index >= args.size() || !args[index].is_string()) return {};
  return args[index].get<std::string>();
}

}  // namespace velmaren
