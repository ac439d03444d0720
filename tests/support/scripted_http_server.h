// A loopback HTTP peer for client tests: listens on 127.0.0.1 at a free port and runs a script
// for every connection it accepts, one connection at a time, on its own thread. Scripts read
// what the client sent and answer with exact bytes, so malformed replies, early closes and
// stalls are all easy to stage.
//
// Threading: the script runs on the server thread; the other methods may be called from any
// thread. The destructor releases held scripts, stops and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmaren::testing {

class ScriptedHttpServer;

class ScriptedConnection {
 public:
  // The request head and as many body bytes as its Content-Length names; recorded.
  std::string read_request();
  // Only the head, through the empty line; the body is left unread. Recorded.
  std::string read_head();
  // Everything until the client closes or shuts its side down.
  std::string read_to_end();
  void send(std::string_view bytes);
  // Waits until the test calls release() or the server stops.
  void hold();
  // Closes the connection now (the server closes it after the script anyway).
  void close();
  int fd() const { return fd_; }

 private:
  friend class ScriptedHttpServer;
  ScriptedConnection(ScriptedHttpServer& server, int fd) : server_(server), fd_(fd) {}
  ScriptedHttpServer& server_;
  int fd_;
  std::string pending_;
};

class ScriptedHttpServer {
 public:
  using Script = std::function<void(ScriptedConnection&)>;

  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The requests recorded so far, in order.
  std::vector<std::string> requests();
  // Waits until `count` requests were recorded; false after the deadline.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  std::size_t connections();
  // Lets every script in hold() go on.
  void release();

  // A complete reply: status line, the extra header lines (each ending in CR LF), an empty line
  // and the body, exactly as given.
  static std::string reply(std::string_view status_line, std::string_view headers, std::string_view body);
  // A reply with Content-Length and Connection: close.
  static std::string json_reply(int status, std::string_view body);
  // A script that reads each request and answers it with json_reply(status, body).
  static Script answering(int status, std::string body);
  // A port on 127.0.0.1 that nothing listens on: bound once, then released.
  static std::uint16_t closed_port();

 private:
  friend class ScriptedConnection;
  void run();
  void record(std::string request);
  void wait_released();

  Script script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  int current_fd_ = -1;
  std::thread thread_;
};

}  // namespace velmaren::testing
