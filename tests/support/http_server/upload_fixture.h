// A receiving device for the upload route tests: a real database file whose "storagePath" points
// into a temporary folder, a recording shell, one bound sender, and builders of chunk and
// finish requests as a sender writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "core/helpers.h"
#include "crypto/sha256.h"
#include "db/database.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "http_server/http_request.h"
#include "http_server/route.h"
#include "http_server/upload_protocol.h"
#include "support/file_io.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren::testing {

inline std::string sha256_hex(std::string_view data) { return crypto::sha256_hex(data); }

// Deterministic bytes that differ per seed.
inline std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(x >> (8 * j));
  }
  return out;
}

// A transfer id no other test of the process uses: the arrival digests are kept per process.
inline std::string fresh_transfer_id(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "t-" + tag + "-" + std::to_string(counter.fetch_add(1)) + "-" + to_decimal(now_millis());
}

// The status code of complete response bytes ("HTTP/1.1 416 ...").
inline int response_status(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}
inline std::string response_body(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}
inline json response_json(const std::string& response) { return json::parse(response_body(response)); }

class ReceiverFixture {
 public:
  static constexpr const char* kSender = "device-sender";

  // The storage folder lies under `storage_base` (the temporary folder when empty).
  explicit ReceiverFixture(const std::string& storage_base = {})
      : storage_temp_(storage_base.empty() ? TempDir::default_base() : storage_base), app_(shell_) {
    storage_ = storage_temp_.path() / "storage";
    state_ = install_state(app_, true);
  }

  // A program started again over the same database and folders: a new handle and state, whose
  // transfer tables start empty as in a new process.
  AppHandle reopen() {
    AppHandle handle(shell_);
    state_ = install_state(handle, false);
    app_ = handle;
    return handle;
  }

  AppHandle& app() { return app_; }
  AppState& state() { return *state_; }
  RecordingShell& shell() { return shell_; }
  RouteContext context() { return RouteContext{app_, nullptr}; }
  const std::filesystem::path& storage() const { return storage_; }
  std::filesystem::path sender_dir(const std::string& sender = kSender) const { return storage_ / sender; }
  std::filesystem::path chunks_dir(const std::string& transfer_id, const std::string& sender = kSender) const {
    return sender_dir(sender) / ".parts" / (transfer_id + ".chunks");
  }
  std::filesystem::path done_file(const std::string& transfer_id, const std::string& sender = kSender) const {
    return sender_dir(sender) / ".parts" / (transfer_id + ".done.json");
  }

  void set_allow_insecure(bool allow) { *state_->allow_insecure_data.lock() = allow; }

 private:
  AppState* install_state(AppHandle& handle, bool first) {
    auto keys = std::make_shared<db::FileMasterKeyStore>(temp_.file("master.key"));
    auto connection = db::open_database(temp_.file("velmaren.db"), keys);
    if (!connection) std::abort();
    if (!db::init_schema(*connection)) std::abort();
    if (first && !db::set_setting(*connection, "storagePath", storage_.string())) std::abort();
    auto state = std::make_unique<AppState>("device-self", std::move(connection).value(), "Self", std::vector<json>{},
                                            std::set<std::string>{kSender}, true);
    AppState* raw = state.get();
    handle.manage_state(std::move(state));
    return raw;
  }

  TempDir temp_;
  TempDir storage_temp_;
  std::filesystem::path storage_;
  RecordingShell shell_;
  AppHandle app_;
  AppState* state_ = nullptr;
};

// One file as a sender cuts it.
struct UploadSource {
  std::string transfer_id;
  std::string file_name;  // as the user named it; percent-encoded on the wire
  std::string content;
  std::uint64_t chunk_size = 4;
  std::string sender = ReceiverFixture::kSender;

  std::uint64_t chunk_count() const { return *chunk_count_for(content.size(), chunk_size); }
  std::string chunk(std::uint64_t index) const { return content.substr(index * chunk_size, chunk_size); }
};

// What the receiver holds of chunk `index` of a transfer whose chunks are `chunk_size` bytes:
// the chunk's bytes in the transfer's file once its record is there, else the empty text.
inline std::string stored_chunk(const std::filesystem::path& chunks_dir, std::uint64_t chunk_size,
                                std::uint64_t index) {
  if (!std::filesystem::exists(chunks_dir / (std::to_string(index) + ".chunk"))) return {};
  const std::string file = read_file(chunks_dir / "file.part");
  if (index * chunk_size >= file.size()) return {};
  return file.substr(index * chunk_size, chunk_size);
}
inline std::string stored_chunk(const ReceiverFixture& receiver, const UploadSource& source, std::uint64_t index) {
  return stored_chunk(receiver.chunks_dir(source.transfer_id, source.sender), source.chunk_size, index);
}

inline std::string wire_name(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// A plain chunk request with every header as the sender writes it.
inline HttpRequest chunk_request(const UploadSource& source, std::uint64_t index) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/v1/files/chunk";
  request.remote_ip = "127.0.0.1";
  const std::string plain = source.chunk(index);
  request.headers = {
      {"content-type", "application/octet-stream"},
      {"x-file-name", wire_name(source.file_name)},
      {"x-file-size", std::to_string(source.content.size())},
      {"x-transfer-id", source.transfer_id},
      {"x-source-device-id", source.sender},
      {"x-request-id", "req-" + to_decimal(now_millis())},
      {"x-chunk-index", std::to_string(index)},
      {"x-chunk-offset", std::to_string(index * source.chunk_size)},
      {"x-chunk-size", std::to_string(source.chunk_size)},
      {"x-chunk-plain-size", std::to_string(plain.size())},
      {"x-chunk-count", std::to_string(source.chunk_count())},
      {"x-chunk-sha256", sha256_hex(plain)},
  };
  request.body = plain;
  return request;
}

inline HttpRequest finish_request(const UploadSource& source) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/v1/files/finish";
  request.remote_ip = "127.0.0.1";
  request.headers = {
      {"content-type", "application/octet-stream"},
      {"x-file-name", wire_name(source.file_name)},
      {"x-file-size", std::to_string(source.content.size())},
      {"x-transfer-id", source.transfer_id},
      {"x-source-device-id", source.sender},
      {"x-request-id", "req-" + to_decimal(now_millis())},
      {"x-chunk-size", std::to_string(source.chunk_size)},
      {"x-chunk-count", std::to_string(source.chunk_count())},
      {"x-file-sha256", sha256_hex(source.content)},
  };
  return request;
}

inline HttpRequest offset_request(const UploadSource& source) {
  HttpRequest request;
  request.method = "GET";
  request.path = "/api/v1/files/offset";
  request.remote_ip = "127.0.0.1";
  request.headers = {{"x-source-device-id", source.sender}};
  request.query = {{"transferId", source.transfer_id},
                   {"deviceId", source.sender},
                   {"fileSize", std::to_string(source.content.size())},
                   {"chunkSize", std::to_string(source.chunk_size)},
                   {"chunkCount", std::to_string(source.chunk_count())}};
  return request;
}

}  // namespace velmaren::testing
