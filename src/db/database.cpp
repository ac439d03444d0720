/*
 * Locates, opens and shapes the application's SQLite file, and implements the connection's helper
 * types. open_database makes the folders and the file private before SQLite opens it, then
 * init_schema runs the creation batch and the column migration; reset_all_tables wraps a drop and
 * a rebuild in one transaction. The update hook that watch_changes installs feeds each written row
 * to ChangeSignal, whose counters wake waiters and stamp caches of derived values. prepare first
 * asks the StatementCache for an idle statement of the same text. A dropped Statement goes back
 * through give_back only if keeps registered its text first.
 */
#include "db/database.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "db/record_mapping.h"
#include "db/secret_store.h"

namespace velmaren::db {

using detail::last_error;

namespace {

// Null and the empty string both count as unset, so a variable that is exported but empty falls
// through to the next source.
bool is_set(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// Gives the home folder from the password database, for when HOME is unset or empty. It is empty
// when the lookup fails, and database_path_from then treats it as unset and uses ".".
std::string password_database_home() {
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && is_set(entry->pw_dir)) return entry->pw_dir;
  return {};
}

// The creation batch, in the order that keeps older files working: each creation is skipped
// when its object exists, and the plain index on files.path that the unique constraint made
// redundant is dropped.
const char* const kCreationBatch[] = {
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "  version INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS devices (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  remark TEXT,\n"
    "  model TEXT,\n"
    "  type TEXT NOT NULL DEFAULT 'computer',\n"
    "  platform TEXT NOT NULL DEFAULT '',\n"
    "  status TEXT NOT NULL DEFAULT 'offline',\n"
    "  ip TEXT NOT NULL DEFAULT '',\n"
    "  port INTEGER NOT NULL DEFAULT 38888,\n"
    "  last_seen INTEGER NOT NULL DEFAULT 0,\n"
    "  battery INTEGER,\n"
    "  accent_color TEXT,\n"
    "  created_at INTEGER NOT NULL DEFAULT 0,\n"
    "  updated_at INTEGER NOT NULL DEFAULT 0\n"
    ")",
    "CREATE TABLE IF NOT EXISTS files (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  path TEXT NOT NULL UNIQUE,\n"
    "  name TEXT NOT NULL DEFAULT '',\n"
    "  type TEXT NOT NULL DEFAULT 'file',\n"
    "  mime_type TEXT,\n"
    "  size INTEGER NOT NULL DEFAULT 0,\n"
    "  width INTEGER,\n"
    "  height INTEGER,\n"
    "  duration_ms INTEGER,\n"
    "  thumbnail_path TEXT,\n"
    "  present INTEGER NOT NULL DEFAULT 1,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "DROP INDEX IF EXISTS idx_files_path",
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  type TEXT NOT NULL DEFAULT 'text',\n"
    "  content TEXT NOT NULL DEFAULT '',\n"
    "  device_id TEXT NOT NULL,\n"
    "  device_name TEXT NOT NULL DEFAULT '',\n"
    "  direction TEXT NOT NULL DEFAULT 'receive',\n"
    "  file_id TEXT,\n"
    "  transfer_id TEXT,\n"
    "  transfer_status TEXT,\n"
    "  send_status TEXT,\n"
    "  error TEXT,\n"
    "  auto_destruct INTEGER NOT NULL DEFAULT 0,\n"
    "  auto_destruct_seconds INTEGER,\n"
    "  auto_destruct_at INTEGER,\n"
    "  link_meta TEXT,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_messages_device_time ON messages (device_id, created_at)",
    "CREATE TABLE IF NOT EXISTS texts (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  content TEXT NOT NULL DEFAULT '',\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS transfers (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  file_id TEXT,\n"
    "  text_id TEXT,\n"
    "  type TEXT NOT NULL DEFAULT 'file',\n"
    "  status TEXT NOT NULL DEFAULT 'pending',\n"
    "  progress REAL NOT NULL DEFAULT 0,\n"
    "  speed REAL NOT NULL DEFAULT 0,\n"
    "  device_id TEXT NOT NULL DEFAULT '',\n"
    "  device_name TEXT NOT NULL DEFAULT '',\n"
    "  device_type TEXT,\n"
    "  direction TEXT NOT NULL DEFAULT 'send',\n"
    "  error TEXT,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  extra TEXT\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_transfers_time ON transfers (created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_transfers_device ON transfers (device_id)",
    "CREATE INDEX IF NOT EXISTS idx_transfers_status ON transfers (status)",
    "CREATE TABLE IF NOT EXISTS favorites (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  type TEXT NOT NULL DEFAULT 'text',\n"
    "  content TEXT NOT NULL DEFAULT '',\n"
    "  file_id TEXT,\n"
    "  group_id TEXT NOT NULL DEFAULT '',\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  extra TEXT\n"
    ")",
    "CREATE TABLE IF NOT EXISTS groups (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  extra TEXT\n"
    ")",
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  key TEXT NOT NULL UNIQUE,\n"
    "  value TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS shared_files (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  file_id TEXT NOT NULL,\n"
    "  one_time INTEGER NOT NULL DEFAULT 1,\n"
    "  download_count INTEGER NOT NULL DEFAULT 0,\n"
    "  active INTEGER NOT NULL DEFAULT 1,\n"
    "  require_approval INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS download_tokens (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  share_id TEXT NOT NULL,\n"
    "  expires_at INTEGER NOT NULL,\n"
    "  used INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_download_tokens_share ON download_tokens (share_id)",
    "CREATE INDEX IF NOT EXISTS idx_download_tokens_expires ON download_tokens (expires_at)",
    "CREATE TABLE IF NOT EXISTS identity_keys (\n"
    "  id TEXT PRIMARY KEY CHECK (id = 'local'),\n"
    "  public_key TEXT NOT NULL,\n"
    "  private_key TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS device_keys (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  device_id TEXT NOT NULL UNIQUE,\n"
    "  peer_public_key TEXT NOT NULL,\n"
    "  aes_key TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")",
};

// Creates the missing folders from the top down. The recursion reaches the first existing
// ancestor, or an empty parent of a relative path, before any mkdir runs, so each parent exists
// when its child is made. An error from exists() counts as missing.
void make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::exists(folder, error)) return;
  make_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);  // a failure shows as the open's failure
}

// The file is created 0600 before SQLite opens it, so that its -wal and -shm files, which
// take the database file's mode, are private too.
void make_private_file(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link as the last component. Without O_EXCL an
  // existing file opens as it is, so the mode 0600 applies only to a new file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Any failure here is left for sqlite3_open_v2 to report.
  if (fd < 0) return;
  struct stat info {};
  // An existing regular file with any group or other bit is narrowed: for mode 0644, 0644 & 0077 =
  // 0044, which is nonzero, so it becomes 0600.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

// Example: a null xdg_data_home with home "/h" gives /h/.local/share/<bundle id>/velmaren.db. A
// relative value such as "data" is ignored in the same way.
std::string database_path_from(const char* xdg_data_home, const char* home) {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (is_set(xdg_data_home) && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else {
    // With neither value set the path is relative to the working directory: ./.local/share/...
    base = std::filesystem::path(is_set(home) ? home : ".") / ".local" / "share";
  }
  return (base / VELMAREN_BUNDLE_ID / kDatabaseFileName).string();
}

std::string database_path() {
  const char* home = std::getenv("HOME");
  // fallback lives until the return, so `home`, which points into it, stays valid through
  // database_path_from.
  std::string fallback;
  if (!is_set(home)) {
    fallback = password_database_home();
    home = fallback.c_str();
  }
  return database_path_from(std::getenv("XDG_DATA_HOME"), home);
}

// The Connection is built before the open code is checked, so a handle that SQLite returns even on
// failure is closed by its destructor when the error is returned.
Result<Connection> open_database(const std::string& path, std::shared_ptr<MasterKeyStore> keys) {
  const std::filesystem::path file(path);
  make_private_folders(file.parent_path());
  make_private_file(path);

  sqlite3* handle = nullptr;
  // NOMUTEX drops SQLite's own per-connection mutex; the caller's db lock keeps the connection to
  // one thread at a time instead.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  std::shared_ptr<SecretSealer> sealer =
      std::make_shared<SecretSealer>(keys ? std::move(keys) : default_master_key_store());
  Connection connection(handle, std::move(sealer));
  if (code != SQLITE_OK) {
    // With a handle the message is the connection's own; without one only the generic text for the
    // code exists.
    std::string error = handle != nullptr ? last_error(handle) : sqlite3_errstr(code);
    return Err(error);
  }
  sqlite3_extended_result_codes(handle, 1);
  // A locked database is retried for up to kBusyTimeoutMillis (5000 ms) before a statement fails
  // as busy.
  sqlite3_busy_timeout(handle, kBusyTimeoutMillis);
  // Deleted and rewritten cells are zeroed, so that a secret re-protected in place leaves no
  // trace of its old value in the file.
  (void)detail::execute(connection, "PRAGMA secure_delete = ON");
  // The journal mode's outcome is ignored: a file that cannot switch still works.
  if (auto statement = prepare(connection, "PRAGMA journal_mode = WAL"); statement.ok()) {
    (void)detail::run_to_end(statement->get());
  }
  return connection;
}

namespace {

// Files made before favorites and groups kept the pages' other members (and before transfers
// kept the name and size of a file that never arrived) lack the column that holds them; it is
// added once, and their rows read as before (the column is NULL).
Status add_extra_column(const Connection& connection, const char* table) {
  // The table name is written into the SQL text itself; init_schema passes only fixed names.
  auto statement = prepare(connection, std::string("SELECT COUNT(*) FROM pragma_table_info('") + table +
                                           "') WHERE name = 'extra'");
  if (!statement.ok()) return Err(statement.error());
  auto row = detail::step_row(statement->get());
  if (!row.ok()) return Err(row.error());
  // A missing row or a count of zero falls through to ALTER TABLE. A nonzero count means the
  // column exists, so a second run changes nothing.
  if (*row && sqlite3_column_int64(statement->get(), 0) != 0) return {};
  return detail::execute(connection, std::string("ALTER TABLE ") + table + " ADD COLUMN extra TEXT");
}

}  // namespace

// Each step is guarded (IF NOT EXISTS, IF EXISTS, the column check, the version check), so running
// it on a complete schema changes nothing. The first failing creation or migration stops the run,
// and its status is returned.
Status init_schema(const Connection& connection) {
  for (const char* sql : kCreationBatch) {
    if (Status created = detail::execute(connection, sql); !created.ok()) return created;
  }
  for (const char* table : {"favorites", "groups", "transfers"}) {
    if (Status added = add_extra_column(connection, table); !added.ok()) return added;
  }
  // The version row is best effort. A failed count leaves needs_version true and a failed insert
  // is ignored. An empty table gets one row of version 1, and a table with rows is left alone.
  bool needs_version = true;
  if (auto statement = prepare(connection, "SELECT COUNT(*) FROM schema_version"); statement.ok()) {
    auto row = detail::step_row(statement->get());
    if (row.ok() && *row) needs_version = sqlite3_column_int64(statement->get(), 0) == 0;
  }
  if (needs_version) (void)detail::execute(connection, "INSERT INTO schema_version (version) VALUES (1)");
  return {};
}

// These are the 13 tables kCreationBatch creates, in the same order. The function-local static is
// built once, on first call.
const std::vector<std::string>& table_names() {
  static const std::vector<std::string> names = {
      "schema_version",  "devices",       "files",      "messages", "texts",
      "transfers",       "favorites",     "groups",     "settings", "shared_files",
      "download_tokens", "identity_keys", "device_keys"};
  return names;
}

// Calling note_change with no table raises both counters, so every SettingsStamp taken earlier
// stops being current, even if a surrounding transaction later rolls back. A failing drop stops
// the loop, and the tables before it are already gone unless a transaction undoes them.
Status drop_all_tables(const Connection& connection) {
  // A dropped table's rows go without the update hook: the caches of derived values must see it.
  if (connection.changes()) connection.changes()->note_change();
  for (const std::string& table : table_names()) {
    if (Status dropped = detail::execute(connection, "DROP TABLE IF EXISTS " + table); !dropped.ok())
      return dropped;
  }
  return {};
}

// BEGIN IMMEDIATE takes the write lock first, so the drop and rebuild commit as one unit. A
// failure in dropping, creating or committing rolls everything back, and the rollback's own result
// is ignored.
Status reset_all_tables(const Connection& connection) {
  if (Status begun = detail::execute(connection, "BEGIN IMMEDIATE"); !begun.ok()) return begun;
  Status outcome = drop_all_tables(connection);
  if (outcome.ok()) outcome = init_schema(connection);
  if (outcome.ok()) outcome = detail::execute(connection, "COMMIT");
  if (!outcome.ok()) (void)detail::execute(connection, "ROLLBACK");
  return outcome;
}

// IMMEDIATE reserves the write lock at once, so a busy database fails here rather than partway
// through the work.
Status begin_write(const Connection& connection) { return detail::execute(connection, "BEGIN IMMEDIATE"); }

// A failed COMMIT can leave the transaction open, so it is rolled back here; the caller sees the
// commit's error.
Status end_write(const Connection& connection) {
  Status committed = detail::execute(connection, "COMMIT");
  if (!committed.ok()) (void)detail::execute(connection, "ROLLBACK");
  return committed;
}

std::uint64_t ChangeSignal::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// The predicate is checked before waiting, so a count already past `seen` returns at once. A
// change and a timeout both give true. Only a stop request gives false, even when the count also
// moved.
bool ChangeSignal::wait_past(std::uint64_t seen, const std::stop_token& stop, std::chrono::milliseconds longest) const {
  std::unique_lock lock(mutex_);
  (void)changed_.wait_for(lock, stop, longest, [&] { return count_ != seen; });
  return !stop.stop_requested();
}

// Both counters move under the mutex, and waiters are woken after it is released. Example: a write
// to messages raises only count_. A write to settings, or one whose table is null or empty, raises
// settings_count_ too.
void ChangeSignal::note_change(const char* table) {
  {
    std::lock_guard lock(mutex_);
    ++count_;
    const std::string_view name = table != nullptr ? std::string_view(table) : std::string_view();
    if (name.empty() || name == "settings" || name == "devices" || name == "device_keys" || name == "identity_keys") {
      // This counter is also atomic, so settings_count() can read it without taking the mutex.
      settings_count_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  changed_.notify_all();
}

// With no signal (a connection that is not open) the stamp holds null and current() is always
// false.
SettingsStamp SettingsStamp::of(const Connection& connection) {
  const auto& signal = connection.changes();
  return SettingsStamp{signal, signal ? signal->settings_count() : 0};
}

// The hook gets the raw ChangeSignal pointer. close() removes the hook and closes the handle
// before it resets changes_, so the hook never runs on a freed signal.
void Connection::watch_changes() {
  if (handle_ == nullptr) return;
  changes_ = std::make_shared<ChangeSignal>();
  // Runs inside each write, under the caller's database lock: it only counts and wakes.
  sqlite3_update_hook(
      handle_, [](void* signal, int, const char*, const char* table, sqlite3_int64) {
        // `table` is SQLite's name for the written row's table; the operation and rowid are
        // ignored.
        static_cast<ChangeSignal*>(signal)->note_change(table);
      },
      changes_.get());
}

// Takes the most recently returned idle statement and removes it from the list, so one statement
// is never handed to two users. The transparent hash and equal_to<> let the string_view look up
// the map without building a string.
sqlite3_stmt* StatementCache::take(std::string_view sql) {
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(sql);
  if (found == idle_.end() || found->second.empty()) return nullptr;
  sqlite3_stmt* statement = found->second.back();
  found->second.pop_back();
  return statement;
}

// Registers a text the first time it is seen, so give_back has a list to return it to. Example:
// with 128 texts registered, a new text is refused and its statements are finalised when dropped.
// A text already registered is kept unless the cache is closed.
bool StatementCache::keeps(std::string_view sql) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (idle_.find(sql) != idle_.end()) return true;
  if (idle_.size() >= kMaxTexts) return false;
  idle_.emplace(std::string(sql), std::vector<sqlite3_stmt*>{});
  return true;
}

// A statement is kept only while the cache is open, its text is registered and fewer than
// kMaxIdlePerText (4) are idle. A fifth, or any statement after close, is finalised once the mutex
// is released.
void StatementCache::give_back(sqlite3_stmt* statement) {
  // Reset first: the statement's read or write ends here, as it did when it was finalised.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      const char* text = sqlite3_sql(statement);
      // sqlite3_sql gives the text the statement was prepared from, the same text that keeps
      // registered.
      const auto found = text != nullptr ? idle_.find(std::string_view(text)) : idle_.end();
      if (found != idle_.end() && found->second.size() < kMaxIdlePerText) {
        found->second.push_back(statement);
        return;
      }
    }
  }
  sqlite3_finalize(statement);
}

// Finalises only idle statements. closed_ stays true, so statements in use are finalised when
// dropped instead of returned. Connection::close calls this before sqlite3_close_v2, which keeps
// the handle alive until those statements are finalised.
void StatementCache::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  for (auto& [text, statements] : idle_) {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  }
  idle_.clear();
}

// A cached statement of exactly this text comes first. Otherwise a new one is prepared with
// SQLITE_PREPARE_PERSISTENT, the hint for statements that are kept and reused.
Result<Statement> prepare(const Connection& connection, std::string_view sql) {
  if (!connection.is_open()) return Err(last_error(nullptr));
  const std::shared_ptr<StatementCache>& cache = connection.statements();
  if (cache) {
    if (sqlite3_stmt* kept = cache->take(sql)) return Statement(kept, cache);
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v3(connection.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  if (code != SQLITE_OK) {
    // A failed prepare may still have set raw; finalising null is a no-op in SQLite.
    sqlite3_finalize(raw);
    return Err(last_error(connection.get()));
  }
  // Text that holds only whitespace or comments compiles to nothing: SQLITE_OK with raw still
  // null.
  if (raw == nullptr) return Err("empty SQL statement");
  // Only a statement that is the whole text is found again by it.
  const bool whole = tail == sql.data() + sql.size() && std::string_view(sqlite3_sql(raw)) == sql;
  // keeps is asked only after a successful prepare, so a text that never compiles never takes one
  // of the kMaxTexts slots.
  if (cache && whole && cache->keeps(sql)) return Statement(raw, cache);
  return Statement(raw);
}

// The Statement is taken by value, so it is finalised or returned to the cache when this function
// returns, whatever the outcome.
Result<std::int64_t> execute_sql_statement(Statement statement, const std::vector<SqlValue>& values) {
  sqlite3_stmt* raw = statement.get();
  if (raw == nullptr) return Err("no prepared statement");
  const int expected = sqlite3_bind_parameter_count(raw);
  // The count compared is the statement's highest parameter index. Example: two values for ?1, ?2,
  // ?3 fail here before anything is bound or run.
  if (static_cast<std::size_t>(expected) != values.size()) {
    return Err("wrong number of parameters: " + std::to_string(values.size()) + " given, the statement has " +
               std::to_string(expected));
  }
  detail::Binder binder(raw);
  for (const SqlValue& value : values) binder.value(value);
  // A bind failure is reported before stepping, so a partly bound statement never runs.
  if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
  sqlite3* handle = sqlite3_db_handle(raw);
  // The statement is stepped only once: a first row ends the call with an error, and releasing the
  // Statement resets it.
  const int code = sqlite3_step(raw);
  if (code == SQLITE_ROW)
    return Err("the statement returned rows; only statements without results can be executed");
  if (code != SQLITE_DONE) return Err(last_error(handle));
  // This is the row count of the connection's most recent INSERT, UPDATE or DELETE.
  return static_cast<std::int64_t>(sqlite3_changes(handle));
}

}  // namespace velmaren::db
