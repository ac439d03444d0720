// The one database connection: an owner of the sqlite3 handle that closes it when dropped.
#pragma once

#include <utility>

#include <sqlite3.h>

namespace velmaren::db {

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* get() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }

 private:
  void close() {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
  sqlite3* handle_ = nullptr;
};

}  // namespace velmaren::db
