// The one database connection: an owner of the sqlite3 handle that closes it when dropped, and
// of the sealer that protects the secrets stored through it.
//
// Threading: a Connection is used by one thread at a time; AppState keeps it behind its `db`
// lock and every record operation expects the caller to hold that lock.
#pragma once

#include <memory>
#include <utility>

#include <sqlite3.h>

namespace velmaren::db {

class SecretSealer;

class Connection {
 public:
  Connection() = default;
  // Takes ownership of the handle. Without a sealer, secrets are sealed under the process's
  // default master-key store (see secret_store.h).
  explicit Connection(sqlite3* handle, std::shared_ptr<SecretSealer> sealer = nullptr)
      : handle_(handle), sealer_(std::move(sealer)) {}
  Connection(Connection&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), sealer_(std::move(other.sealer_)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
      sealer_ = std::move(other.sealer_);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* get() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }

  // The sealer of this connection's secrets at rest; made on first use when none was given.
  SecretSealer& sealer() const;

 private:
  void close() {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
  sqlite3* handle_ = nullptr;
  mutable std::shared_ptr<SecretSealer> sealer_;
};

}  // namespace velmaren::db
