/*
 * Sends the finish request that closes an outgoing upload and the cancellation notice, and decides
 * per peer whether an upload is sealed. finish_upload builds the finish headers, posts an empty
 * body registered under the transfer, and reads the stored name from the reply. e2e_upload_context
 * gets the peer's final key through AppState's derived upload_keys, which run upload_key_for on
 * the database connection. It then makes a new keycheck on every call.
 */
#include "peer_client/upload_finish.h"

#include "crypto/protocol_constants.h"
#include "crypto/sealed.h"
#include "crypto/sha256.h"
#include "db/devices.h"
#include "db/settings.h"
#include "protocol/peer_routes.h"
#include "state/peer_key.h"
#include "state/transfer_tables.h"
#include "peer_client/chunk_upload.h"
#include "peer_client/upload_http.h"

namespace velmaren {

Result<FinishAccepted> finish_upload(TransferTables& tables, std::string_view host, std::uint16_t port, std::string_view file_name,
                                     std::uint64_t file_size, std::string_view transfer_id,
                                     std::string_view device_id, std::uint64_t chunk_size,
                                     std::uint64_t chunk_count, std::string_view file_sha256,
                                     std::optional<std::string_view> f2f_token, std::uint16_t timeout_ms) {
  HeaderList headers = {
      {"Content-Type", "application/octet-stream"},
      header_entry(peer_header::kFileName, percent_encode(file_name)),
      header_entry(peer_header::kFileSize, to_decimal(file_size)),
      header_entry(peer_header::kTransferId, std::string(transfer_id)),
      header_entry(peer_header::kSourceDeviceId, std::string(device_id)),
      header_entry(peer_header::kRequestId, "req-" + to_decimal(now_millis())),
      header_entry(peer_header::kChunkSize, to_decimal(chunk_size)),
      header_entry(peer_header::kChunkCount, to_decimal(chunk_count)),
      header_entry(peer_header::kFileSha256, std::string(file_sha256)),
  };
  // The token header is added only when a token is given; a present but empty token still sends
  // the header with an empty value.
  if (f2f_token) headers.push_back(header_entry(peer_header::kF2fToken, std::string(*f2f_token)));
  // No progress counter is passed, so the finish counts no body bytes; passing the transfer lets
  // cancel_transfer cut this request.
  Result<UploadHttpReply> reply = send_http_request(host, port, "POST", peer_route::kFileFinish, headers, "",
                                                    timeout_ms, nullptr, UploadTransfer{tables, transfer_id});
  if (!reply) return Err(reply.error());
  const json body = reply_json(*reply);
  if (!reply_accepted(*reply, body)) return Err(peer_refusal_text(body, kFinishFailed));
  FinishAccepted accepted;
  // A non-object body, or one without a text data.fileName, still succeeds with no stored name;
  // for example, {"data":{"fileName":"a (1).txt"}} gives "a (1).txt".
  if (body.is_object()) {
    const auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      const auto name = data->find("fileName");
      if (name != data->end() && name->is_string()) accepted.stored_name = name->get<std::string>();
    }
  }
  return accepted;
}

std::string empty_sha256_hex() { return crypto::sha256_hex(std::string_view{}); }

void notify_transfer_cancel(std::string host, std::uint16_t port, std::string transfer_id) {
  // The id is percent-encoded so that characters such as "&" or "=" cannot change the query; "a b"
  // becomes "a%20b".
  const std::string path = std::string(peer_route::kFileCancel) + "?transferId=" + percent_encode(transfer_id);
  (void)send_http_request(host, port, "POST", path, {}, "", kCancelNoticeTimeoutMs, nullptr, std::nullopt);
}

void install_cancel_notifier(TransferTables& tables) {
  // The notifier receives (id, host, port), while notify_transfer_cancel takes (host, port, id),
  // so the lambda reorders them.
  set_cancel_notifier(tables, [](std::string transfer_id, std::string host, std::uint16_t port) {
    notify_transfer_cancel(std::move(host), port, std::move(transfer_id));
  });
}

namespace {

// The final key an upload to the address seals with; nothing when it goes in plain. The caller
// holds the database lock.
Result<std::optional<crypto::SecretKey>> upload_key_for(const db::Connection& connection, std::string_view peer_ip) {
  auto enabled = db::get_setting(connection, crypto::protocol::kSettingE2eEnabled);
  // A failed read of the setting makes the whole lookup fail instead of falling back to plain.
  if (!enabled) return Err(enabled.error());
  if (!enabled->has_value() || **enabled != "true") return std::optional<crypto::SecretKey>{};

  auto devices = db::list_devices(connection);
  if (!devices) return Err(devices.error());
  // A device list that is not an array means plain, not an error.
  if (!devices->is_array()) return std::optional<crypto::SecretKey>{};
  const json* device = find_device_by_ip(*devices, peer_ip);
  if (device == nullptr) return std::optional<crypto::SecretKey>{};
  const auto id = device->find("id");
  if (id == device->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::optional<crypto::SecretKey>{};
  }
  // final_key_for's result passes through unchanged, so its errors and its empty case reach the
  // caller.
  return final_key_for(connection, id->get_ref<const std::string&>());
}

}  // namespace

Result<std::optional<E2eUploadContext>> e2e_upload_context(const AppHandle& app, std::string_view peer_ip) {
  // Derived once per change of the settings, devices or keys: every file of a list send to the
  // peer asks again, and a change applies to the next file.
  AppState& state = app.state();
  auto final_key = state.derived.upload_keys.get(state.db, peer_ip, [peer_ip](const db::Connection& connection) {
    return upload_key_for(connection, peer_ip);
  });
  if (!final_key) return Err(final_key.error());
  // With no key no keycheck is made, and the upload goes plain.
  if (!final_key->has_value()) return std::optional<E2eUploadContext>{};

  // A fresh IV for every upload.
  auto keycheck = crypto::make_keycheck(**final_key);
  if (!keycheck) return Err(keycheck.error());
  return std::optional<E2eUploadContext>{E2eUploadContext{std::move(**final_key), std::move(*keycheck)}};
}

}  // namespace velmaren
