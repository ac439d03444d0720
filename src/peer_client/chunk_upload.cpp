/*
 * Posts one chunk of an outgoing transfer to a peer, reports the transfer's progress, and judges
 * the peer's JSON replies. upload_chunk digests the chunk and, with an end-to-end context, seals
 * it in place, then posts it with retries. Each attempt's body bytes go into the uploader's
 * TransferCounter slot; settle folds them into the settled total on acceptance, and take_back
 * clears them on failure. The progress thread reads counter.total() each period until the driver
 * sets the DoneSignal, then emits one last event.
 */
#include "peer_client/chunk_upload.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "crypto/base64.h"
#include "crypto/protocol_constants.h"
#include "crypto/sha256.h"
#include "protocol/peer_routes.h"
#include "protocol/peer_errors.h"
#include "state/transfer_tables.h"

namespace velmaren {

// Each slot is clamped to its attempt's plain length, so the 16 tag bytes of a sealed body never
// count: a 1000-byte chunk sent as 1016 body bytes adds at most 1000.
std::uint64_t TransferCounter::total() const {
  std::uint64_t sum = settled_.load();
  for (std::size_t i = 0; i < kUploadConcurrency; ++i) sum += std::min(slots_[i].load(), limits_[i].load());
  return sum;
}

// Only the limit is set here. The slot itself starts at zero because slots are zero-initialised,
// and settle and take_back both reset it.
void TransferCounter::begin(std::size_t slot_index, std::uint64_t plain_size) {
  limits_[slot_index % kUploadConcurrency].store(plain_size);
}

void TransferCounter::settle(std::size_t slot_index) {
  // Taken out of the slot first, so a reader may see a little less for a moment, never more.
  slot(slot_index).store(0);
  // The limit, not the slot's count, is added, so an accepted sealed chunk settles as its plain
  // length.
  settled_.fetch_add(limits_[slot_index % kUploadConcurrency].load());
}

void TransferCounter::take_back(std::size_t slot_index) { slot(slot_index).store(0); }

void DoneSignal::set() {
  {
    std::lock_guard lock(mutex_);
    done_.store(true);
  }
  changed_.notify_all();
}

bool DoneSignal::wait_for(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // True when the signal is set, whether on wake-up or at the end of the period; false only on a
  // timeout with the signal still clear.
  return changed_.wait_for(lock, period, [&] { return done_.load(); });
}

namespace {

void log_retry(std::uint64_t index, int attempt) {
  log_notice("FileTransfer", "Retrying chunk " + std::to_string(index) + " upload, attempt " + std::to_string(attempt) +
                                 "/" + std::to_string(kChunkAttempts - 1) + "...");
}

HeaderList chunk_headers(const ChunkUpload& in, std::uint64_t plain_size, const std::string& sha256) {
  const std::uint64_t index = in.chunk.index;
  // The offset is index times the nominal chunk size, while the plain-size header carries this
  // chunk's real length, which is shorter for the last one. The request id starts empty and is
  // filled on each attempt.
  HeaderList headers = {
      {"Content-Type", "application/octet-stream"},
      header_entry(peer_header::kFileName, percent_encode(in.file_name)),
      header_entry(peer_header::kFileSize, to_decimal(in.file_size)),
      header_entry(peer_header::kTransferId, in.transfer_id),
      header_entry(peer_header::kSourceDeviceId, in.device_id),
      header_entry(peer_header::kRequestId, ""),
      header_entry(peer_header::kChunkIndex, to_decimal(index)),
      header_entry(peer_header::kChunkOffset, to_decimal(index * in.chunk_size)),
      header_entry(peer_header::kChunkSize, to_decimal(in.chunk_size)),
      header_entry(peer_header::kChunkPlainSize, to_decimal(plain_size)),
      header_entry(peer_header::kChunkCount, to_decimal(in.chunk_count)),
      header_entry(peer_header::kChunkSha256, sha256),
  };
  if (in.f2f_token) headers.push_back(header_entry(peer_header::kF2fToken, *in.f2f_token));
  return headers;
}

// This is the position of the request-id entry in chunk_headers' list, so reordering that list
// must update it.
constexpr std::size_t kRequestIdHeader = 5;

}  // namespace

Status upload_chunk(ChunkUpload in, const UploadEnv& env) {
  ChunkBuffer& bytes = in.chunk.bytes;
  const std::uint64_t plain_size = bytes.size();
  std::string sha256 = in.chunk.sha256;
  HeaderList sealing;
  if (in.e2e) {
    // The chunk's digest is taken in the same pass that seals it, piece by piece in the cache.
    crypto::Sha256 digest;
    crypto::PlainPieceObserver feed;
    // The observer is set only when the reader left no digest, so the plain bytes are hashed as
    // they pass through the cipher rather than in a second pass.
    if (sha256.empty()) feed = [&digest](crypto::ByteView piece) { digest.update(piece); };
    crypto::GcmIv iv{};
    crypto::GcmTag tag{};
    const std::span<std::uint8_t> plain(bytes.data(), bytes.size());
    // Plain is both input and output, so the chunk is sealed in place; on failure nothing has been
    // counted yet.
    if (Status sealed = crypto::aes256gcm_encrypt_into(in.e2e->key, plain, plain, iv, tag, feed); !sealed) {
      return sealed;
    }
    if (sha256.empty()) sha256 = digest.finish_hex();
    // The tag is appended after sealing, making the body 16 bytes longer than plain_size, which is
    // why begin takes plain_size as the slot's limit.
    bytes.append_tag(tag);
    sealing.emplace_back(std::string(crypto::protocol::kHeaderEncrypted), std::string(crypto::protocol::kEncryptedValue));
    sealing.emplace_back(std::string(crypto::protocol::kHeaderIv), crypto::base64_encode(crypto::ByteView(iv)));
    sealing.emplace_back(std::string(crypto::protocol::kHeaderKeycheck), in.e2e->keycheck);
  } else if (sha256.empty()) {
    sha256 = crypto::sha256_hex(crypto::ByteView(bytes.data(), bytes.size()));
  }
  HeaderList headers = chunk_headers(in, plain_size, sha256);
  headers.insert(headers.end(), sealing.begin(), sealing.end());

  in.counter->begin(in.counter_slot, plain_size);
  std::string last_error(kChunkUploadFailed);
  for (int attempt = 0; attempt < kChunkAttempts; ++attempt) {
    if (is_transfer_cancelled(*in.tables, in.transfer_id)) return Err(std::string(kTransferCancelledText));
    if (attempt > 0) {
      // The pause grows with the attempt: 500 ms before retry 1 and 3000 ms before retry 6, 10.5 s
      // in all. Cancellation is checked again after it, so a cancel during the pause ends the
      // upload at once.
      env.sleep(kRetryPauseStep * attempt, in.transfer_id);
      if (is_transfer_cancelled(*in.tables, in.transfer_id)) return Err(std::string(kTransferCancelledText));
      log_retry(in.chunk.index, attempt);
    }
    headers[kRequestIdHeader].second = "req-" + to_decimal(now_millis());
    std::atomic<std::uint64_t>& slot = in.counter->slot(in.counter_slot);
    Result<UploadHttpReply> reply = send_http_request(in.host, in.port, "POST", peer_route::kFileChunk, headers,
                                                      bytes.view(), kChunkTimeoutMs, &slot,
                                                      UploadTransfer{*in.tables, in.transfer_id});
    if (!reply) {
      // The attempt's bytes leave the live count, so the next attempt counts from zero.
      in.counter->take_back(in.counter_slot);
      if (reply.error() == kTransferCancelledText) return Err(reply.error());
      last_error = reply.error();
      continue;
    }
    const json body = reply_json(*reply);
    if (reply_accepted(*reply, body)) {
      in.counter->settle(in.counter_slot);
      return {};
    }
    in.counter->take_back(in.counter_slot);
    // Only a refusal for cancellation or a full disk ends the loop early; any other refusal is
    // retried.
    last_error = peer_refusal_text(body, kChunkUploadFailed);
    if (last_error == kTransferCancelledText) return Err(last_error);
    // A full disk does not empty itself during the back-off: the transfer ends here.
    if (last_error == peer_error_text(PeerErrorCode::kIoDiskFull)) return Err(last_error);
  }
  return Err(last_error);
}

void report_transfer_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                              UploadClock::time_point started, DoneSignal& done, const TransferCounter& counter,
                              std::uint64_t file_size, const UploadEnv& env) {
  if (done.is_set()) return;
  for (;;) {
    // The driver's signal cuts the period short; the event after it shows the final count.
    const bool finished = done.wait_for(kProgressPeriod);
    const std::uint64_t transferred = counter.total();
    const auto now = env.now();
    // A clock that has not moved or has gone back counts as one millisecond, so the division never
    // divides by zero. For example, 5,000,000 bytes after 2.5 s give a speed of 2,000,000.
    double seconds = now > started ? std::chrono::duration<double>(now - started).count() : 0.001;
    if (seconds < 0.001) seconds = 0.001;
    const double speed = std::round(static_cast<double>(transferred) / seconds);
    json event = outgoing_progress_json(transfer_id, file_name, transferred, file_size, "transferring");
    // 18446744073709551615.0 is the uint64 maximum as a double; speeds at or above it are clamped,
    // since casting them would overflow.
    event["speed"] = speed >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(speed);
    (void)app.emit("transfer-progress", event);
    if (finished) return;
  }
}

const json* find_device_by_ip(const json& devices, std::string_view ip) {
  if (!devices.is_array()) return nullptr;
  for (const json& device : devices) {
    if (!device.is_object()) continue;
    const auto found = device.find("ip");
    if (found != device.end() && found->is_string() && found->get_ref<const std::string&>() == ip) return &device;
  }
  return nullptr;
}

json reply_json(const UploadHttpReply& reply) {
  Result<json> parsed = parse_json_body(reply.body);
  return parsed ? std::move(parsed.value()) : json(nullptr);
}

bool reply_accepted(const UploadHttpReply& reply, const json& body) {
  if (reply.status != 200) return false;
  // A 200 whose body is not JSON (null from reply_json) or is not an object counts as accepted;
  // only a boolean false in "success" refuses.
  if (!body.is_object()) return true;
  const auto success = body.find("success");
  return success == body.end() || !(success->is_boolean() && !success->get<bool>());
}

std::string peer_refusal_text(const json& body, std::string_view fallback) {
  if (body.is_object()) {
    // The first member present decides: {"code": 5, "message": "x"} gives the fallback, because
    // the non-text code stops the search before message.
    for (const char* member : {"code", "message"}) {
      const auto found = body.find(member);
      if (found == body.end()) continue;
      return found->is_string() ? found->get<std::string>() : std::string(fallback);
    }
  }
  return std::string(fallback);
}

}  // namespace velmaren
