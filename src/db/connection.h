// The one database connection: an owner of the sqlite3 handle that closes it when dropped, and
// of the sealer that protects the secrets stored through it.
//
// Threading: a Connection is used by one thread at a time; AppState keeps it behind its `db`
// lock and every record operation expects the caller to hold that lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace velmaren::db {

class SecretSealer;
class Connection;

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

// Counts the rows written through one connection and wakes whoever waits for a write: a loop
// that has nothing to do until a setting or a device changes waits here instead of polling.
// Not counted: bulk deletes that SQLite makes without visiting rows, and writes through other
// connections to the same file. Any thread.
class ChangeSignal {
 public:
  std::uint64_t count() const;
  // The writes among those to the settings, the devices and the key tables (and every change
  // whose table is not known): what the caches of derived values (a peer's final key, the
  // storage folder) are stamped with. Lock-free.
  std::uint64_t settings_count() const { return settings_count_.load(std::memory_order_acquire); }
  // Waits until the count differs from `seen`, `longest` has passed or `stop` is requested;
  // false on the stop.
  bool wait_past(std::uint64_t seen, const std::stop_token& stop, std::chrono::milliseconds longest) const;
  // `table` is the written row's table; null when unknown (a dropped table, a closed connection).
  void note_change(const char* table = nullptr);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::uint64_t count_ = 0;
  std::atomic<std::uint64_t> settings_count_{0};
};

// What a value derived from settings, devices or keys was derived at: it stays current while no
// such row is written through the same connection (a replaced connection counts as a write).
struct SettingsStamp {
  std::shared_ptr<const ChangeSignal> signal;
  std::uint64_t count = 0;

  // The connection's stamp now; the caller holds the database lock, so no write is under way.
  static SettingsStamp of(const Connection& connection);
  bool current() const { return signal != nullptr && signal->settings_count() == count; }
};

class Connection {
 public:
  Connection() = default;
  // Takes ownership of the handle. Without a sealer, secrets are sealed under the process's
  // default master-key store (see secret_store.h).
  explicit Connection(sqlite3* handle, std::shared_ptr<SecretSealer> sealer = nullptr)
      : handle_(handle),
        sealer_(std::move(sealer)),
        statements_(handle != nullptr ? std::make_shared<StatementCache>(handle) : nullptr) {
    watch_changes();
  }
  Connection(Connection&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        sealer_(std::move(other.sealer_)),
        statements_(std::move(other.statements_)),
        changes_(std::move(other.changes_)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
      sealer_ = std::move(other.sealer_);
      statements_ = std::move(other.statements_);
      changes_ = std::move(other.changes_);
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

  // The rows written through this connection; null when it is not open. Closing the
  // connection counts as a change, so that nobody keeps waiting on one that is gone.
  const std::shared_ptr<ChangeSignal>& changes() const { return changes_; }

 private:
  void watch_changes();
  void close() {
    if (statements_) statements_->close();
    statements_.reset();
    if (handle_ != nullptr) {
      sqlite3_update_hook(handle_, nullptr, nullptr);
      sqlite3_close_v2(handle_);
    }
    handle_ = nullptr;
    if (changes_) changes_->note_change();
    changes_.reset();
  }
  sqlite3* handle_ = nullptr;
  mutable std::shared_ptr<SecretSealer> sealer_;
  std::shared_ptr<StatementCache> statements_;
  std::shared_ptr<ChangeSignal> changes_;
};

}  // namespace velmaren::db
