// The one database connection: an owner of the sqlite3 handle that closes it when dropped, and
// of the sealer that protects the secrets stored through it.
//
// Threading: a Connection is used by one thread at a time; AppState keeps it behind its `db`
// lock and every record operation expects the caller to hold that lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace velmaren::db {

class SecretSealer;

// The connection's prepared statements kept for reuse, so that a query run again is not parsed
// and planned again: a statement comes back here reset and unbound when its user drops it. A
// statement in use is never handed out twice; a second user of the same text gets a new one.
// The SQL texts kept are few and fixed (the record operations' own); past kMaxTexts texts,
// statements are finalised as before.
class StatementCache {
 public:
  static constexpr std::size_t kMaxTexts = 128;
  static constexpr std::size_t kMaxIdlePerText = 4;

  explicit StatementCache(sqlite3* handle) : handle_(handle) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { close(); }

  // An idle statement of exactly this text, or nullptr.
  sqlite3_stmt* take(std::string_view sql);
  // Whether a statement of this text may come back here when dropped.
  bool keeps(std::string_view sql);
  // Takes a dropped statement back (reset, bindings cleared), or finalises it.
  void give_back(sqlite3_stmt* statement);
  // Finalises every idle statement; statements still in use are finalised when dropped.
  void close();

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::mutex mutex_;
  sqlite3* handle_;
  bool closed_ = false;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle_;
};

class Connection {
 public:
  Connection() = default;
  // Takes ownership of the handle. Without a sealer, secrets are sealed under the process's
  // default master-key store (see secret_store.h).
  explicit Connection(sqlite3* handle, std::shared_ptr<SecretSealer> sealer = nullptr)
      : handle_(handle),
        sealer_(std::move(sealer)),
        statements_(handle != nullptr ? std::make_shared<StatementCache>(handle) : nullptr) {}
  Connection(Connection&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        sealer_(std::move(other.sealer_)),
        statements_(std::move(other.statements_)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
      sealer_ = std::move(other.sealer_);
      statements_ = std::move(other.statements_);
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

  // The prepared statements kept for reuse; null when the connection is not open.
  const std::shared_ptr<StatementCache>& statements() const { return statements_; }

 private:
  void close() {
    if (statements_) statements_->close();
    statements_.reset();
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
  sqlite3* handle_ = nullptr;
  mutable std::shared_ptr<SecretSealer> sealer_;
  std::shared_ptr<StatementCache> statements_;
};

}  // namespace velmaren::db
