// A scripted receiving peer for the upload driver's tests: it answers the four file routes on a
// loopback ScriptedHttpServer, keeps the chunks it accepted (opening sealed ones with the key
// it was given), and lets a test script refusals, a resume answer and a finish that never
// answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "crypto/sealed.h"
#include "crypto/sha256.h"
#include "support/scripted_http_server.h"

namespace velmaren::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;  // with the query
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  bool has_header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return true;
    }
    return false;
  }
};

inline ReceivedRequest parse_received(const std::string& raw) {
  ReceivedRequest request;
  const std::size_t head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  request.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  std::size_t line_start = 0;
  bool first = true;
  while (line_start <= head.size()) {
    std::size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string::npos) line_end = head.size();
    const std::string line = head.substr(line_start, line_end - line_start);
    if (first) {
      const std::size_t space = line.find(' ');
      request.method = line.substr(0, space);
      request.path = line.substr(space + 1, line.rfind(' ') - space - 1);
      first = false;
    } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
      request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    line_start = line_end + 2;
  }
  return request;
}

class FakeReceiver {
 public:
  // Answer to one chunk post: nothing accepts it.
  using ChunkScript = std::function<std::optional<std::string>(std::uint64_t index, int attempt)>;

  FakeReceiver() : server_([this](ScriptedConnection& conn) { serve(conn); }) {}

  std::uint16_t port() const { return server_.port(); }

  void set_offset_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    offset_reply_ = std::move(reply);
  }
  void set_chunk_script(ChunkScript script) {
    std::lock_guard lock(mutex_);
    chunk_script_ = std::move(script);
  }
  void set_finish_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    finish_reply_ = std::move(reply);
  }
  // The first finish gets no answer (the sender's time limit ends it); from then on resume
  // queries answer "completed".
  void hold_first_finish() {
    std::lock_guard lock(mutex_);
    hold_finish_ = true;
  }
  void set_key(crypto::Bytes key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until this peer has taken `count` requests in hand (parsed and kept, not just read).
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return kept_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
  }
  std::vector<ReceivedRequest> requests_to(const std::string& path_prefix) const {
    std::vector<ReceivedRequest> matching;
    for (const ReceivedRequest& request : requests()) {
      if (request.path.rfind(path_prefix, 0) == 0) matching.push_back(request);
    }
    return matching;
  }
  // The accepted chunks joined in index order.
  std::string assembled() const {
    std::lock_guard lock(mutex_);
    std::string whole;
    for (const auto& [index, bytes] : chunks_) whole += bytes;
    return whole;
  }

 private:
  void serve(ScriptedConnection& conn) {
    const ReceivedRequest request = parse_received(conn.read_request());
    std::string reply;
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      kept_.notify_all();
      if (request.path.rfind("/api/v1/files/offset", 0) == 0) {
        reply = finish_held_ ? std::string(R"({"completed":true})") : offset_reply_;
        reply = ScriptedHttpServer::json_reply(reply_status(reply), reply);
      } else if (request.path == "/api/v1/files/chunk") {
        const std::uint64_t index = std::stoull(request.header("X-Chunk-Index"));
        const int attempt = attempts_[index]++;
        std::optional<std::string> refusal = chunk_script_ ? chunk_script_(index, attempt) : std::nullopt;
        if (refusal) {
          reply = ScriptedHttpServer::json_reply(reply_status(*refusal), *refusal);
        } else {
          std::string plain = request.body;
          if (request.header("X-E2E-Encrypted") == "true") {
            auto opened = crypto::open_chunk(key_, request.header("X-E2E-IV"), crypto::byte_view(request.body));
            plain = opened ? crypto::to_text(*opened) : std::string("<did not open>");
          }
          chunks_[index] = plain;
          reply = ScriptedHttpServer::json_reply(200, R"({"success":true})");
        }
      } else if (request.path == "/api/v1/files/finish") {
        if (hold_finish_ && !finish_held_) {
          finish_held_ = true;
          hold = true;
        }
        reply = ScriptedHttpServer::json_reply(reply_status(finish_reply_), finish_reply_);
      } else {
        reply = ScriptedHttpServer::json_reply(200, R"({"success":true})");
      }
    }
    if (hold) {
      // No answer: the connection ends when the sender gives up on it.
      conn.read_to_end();
      return;
    }
    conn.send(reply);
  }

  // A reply text may start with "NNN " to choose its status.
  static int reply_status(std::string& reply) {
    if (reply.size() > 4 && reply[3] == ' ' && std::isdigit(static_cast<unsigned char>(reply[0]))) {
      const int status = std::stoi(reply.substr(0, 3));
      reply.erase(0, 4);
      return status;
    }
    return 200;
  }

  mutable std::mutex mutex_;
  std::condition_variable kept_;
  std::string offset_reply_ = R"({"chunkCount":0,"chunkSize":0,"completed":false,"offset":0,"receivedChunks":[]})";
  std::string finish_reply_ = R"({"success":true,"data":{"fileName":"stored.bin"}})";
  ChunkScript chunk_script_;
  bool hold_finish_ = false;
  bool finish_held_ = false;
  crypto::Bytes key_;
  std::map<std::uint64_t, int> attempts_;
  std::map<std::uint64_t, std::string> chunks_;
  std::vector<ReceivedRequest> requests_;
  ScriptedHttpServer server_;  // last: stops before the state above goes away
};

}  // namespace velmaren::testing
