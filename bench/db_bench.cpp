// The two largest reads of the pages, list_messages and list_transfers, at 100,000 rows: the
// time of each call, how long it holds the database lock, and beside them a bare prepared
// SELECT of the same joined rows (every column read, no records built) on the same file.
//
// Usage: build/bench/bench_db_bench
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/poison_lock.h"
#include "db/records.h"
#include "db/secret_store.h"

using namespace velmaren;

namespace {

// files and texts each get kRows / 10 = 10,000 rows.
constexpr int kRows = 100000;
// Each figure is the best (smallest) of this many rounds.
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Any SQL failure prints SQLite's message and ends the process, so a benchmark never runs on a
// partly filled file.
void exec(const db::Connection& connection, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(connection.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "setup failed: %s\n", message ? message : "?");
    std::exit(1);
  }
}

void fill(const db::Connection& connection) {
  // One transaction around all the inserts, so that each row does not commit on its own.
  exec(connection, "BEGIN");
  for (int i = 0; i < kRows / 10; ++i) {
    // Files f0 to f9999 and texts txt_0 to txt_9999.
    exec(connection, "INSERT INTO files (id, path, name, type, size, created_at, updated_at) VALUES ('f" +
                         std::to_string(i) + "', '/home/user/Documents/VelMaren/device/file-" +
                         std::to_string(i) + ".jpg', 'file-" + std::to_string(i) +
                         ".jpg', 'image', 123456, 1, 1)");
    exec(connection, "INSERT INTO texts VALUES ('txt_" + std::to_string(i) +
                         "', 'a clipboard text of some length " + std::to_string(i) + "', 1, 1)");
  }
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    // Every tenth message is a file message pointing to f(i / 10); message 30 points to f3, so
    // every file has exactly one message. device_id cycles through device-0 to device-7, and
    // created_at rises by one per row.
    const bool with_file = i % 10 == 0;
    exec(connection,
         "INSERT INTO messages (id, type, content, device_id, device_name, direction, file_id, send_status, "
         "auto_destruct, created_at, updated_at) VALUES ('msg-" +
             n + "', '" + (with_file ? "file" : "text") + "', 'message text number " + n +
             " with a few words in it', 'device-" + std::to_string(i % 8) + "', 'Phone', 'send', " +
             (with_file ? "'f" + std::to_string(i / 10) + "'" : "NULL") + ", 'sent', 0, " +
             std::to_string(1700000000000LL + i) + ", " + std::to_string(1700000000000LL + i) + ")");
    // Even transfers are text ones pointing to txt_(i % 10000), odd ones are file ones pointing to
    // f(i % 10000). Since i and i % 10000 have the same parity, only even texts and odd files are
    // referenced, each by ten transfers; i = 10002 gives txt_2.
    const bool text = i % 2 == 0;
    exec(
        connection,
        "INSERT INTO transfers (id, file_id, text_id, type, status, progress, speed, device_id, device_name, "
        "device_type, direction, created_at, updated_at) VALUES ('tr-" +
            n + "', " + (text ? "NULL" : "'f" + std::to_string(i % (kRows / 10)) + "'") + ", " +
            (text ? "'txt_" + std::to_string(i % (kRows / 10)) + "'" : "NULL") + ", '" +
            (text ? "text" : "file") + "', 'completed', 100, 2048.5, 'device-" + std::to_string(i % 8) +
            "', 'Phone', 'phone', 'send', " + std::to_string(1700000000000LL + i) + ", " +
            std::to_string(1700000000000LL + i) + ")");
  }
  exec(connection, "COMMIT");
}

// Steps through every row and reads every column as the record readers do, building nothing.
std::size_t bare_select(const db::Connection& connection, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // The column count is read once; every row of these SELECTs has the same columns.
  sqlite3_prepare_v2(connection.get(), sql, -1, &statement, nullptr);
  std::size_t checksum = 0;
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      // The sum of integers, truncated floats and text byte lengths is returned so that the reads
      // cannot be optimised away; NULLs and blobs add nothing.
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          checksum += static_cast<std::size_t>(sqlite3_column_int64(statement, c));
          break;
        case SQLITE_FLOAT:
          checksum += static_cast<std::size_t>(sqlite3_column_double(statement, c));
          break;
        case SQLITE_TEXT:
          // The text is fetched before its length so that the length is that of the UTF-8 form.
          sqlite3_column_text(statement, c);
          checksum += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
          break;
        default:
          break;
      }
    }
  }
  sqlite3_finalize(statement);
  return checksum;
}

// The times start at 1e300 so that the first std::min takes the measured value.
struct Figures {
  double call_ms = 1e300;
  double lock_ms = 1e300;
  double select_ms = 1e300;
  std::size_t records = 0;
};

// Each round times the list call from before the lock (call_ms, which includes waiting for the
// lock, moving the result and releasing the guard) and from inside it (lock_ms). It then times the
// bare SELECT under a new lock, leaving out the wait for that lock.
template <class List>
Figures measure(PoisonMutex<db::Connection>& database, List list, const char* select_sql) {
  Figures figures;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    json result;
    Clock::duration held{};
    {
      auto guard = database.lock();
      const auto locked = Clock::now();
      auto listed = list(*guard);
      held = Clock::now() - locked;
      if (!listed.ok()) {
        std::fprintf(stderr, "list failed: %s\n", listed.error().c_str());
        std::exit(1);
      }
      result = std::move(listed).value();
    }
    figures.call_ms = std::min(figures.call_ms, millis(Clock::now() - start));
    figures.lock_ms = std::min(figures.lock_ms, millis(held));
    // The result is either an array or an object of arrays; for an object the sizes of its members
    // are summed, so {"a":[3 items],"b":[2 items]} counts 5. Each round overwrites the count.
    figures.records = result.is_object() ? 0 : result.size();
    if (result.is_object()) {
      for (const auto& item : result.items()) figures.records += item.value().size();
    }

    // This guard is held until the end of the round.
    auto guard = database.lock();
    const auto select_start = Clock::now();
    // volatile keeps the checksum, and so the whole scan, from being dropped.
    volatile std::size_t sink = bare_select(*guard, select_sql);
    (void)sink;
    figures.select_ms = std::min(figures.select_ms, millis(Clock::now() - select_start));
  }
  return figures;
}

}  // namespace

int main() {
  // mkdtemp replaces the XXXXXX in place, so the string must be writable.
  std::string folder = std::filesystem::temp_directory_path() / "velmaren-db-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 1;
  auto opened = db::open_database(folder + "/velmaren.db",
                                  std::make_shared<db::FileMasterKeyStore>(folder + "/master.key"));
  if (!opened.ok() || !db::init_schema(*opened).ok()) return 1;
  // From here on the connection is reached only through lock().
  PoisonMutex<db::Connection> database(std::move(opened).value());
  // The guard is a temporary and releases the lock at the end of this statement.
  fill(*database.lock());

  // Each bare SELECT joins the same tables in the same order as its list call, here ascending by
  // created_at and for transfers descending.
  const Figures messages = measure(
      database, [](const db::Connection& c) { return db::list_messages(c); },
      "SELECT m.*, f.path AS f_path, f.name AS f_name, f.type AS f_type, f.mime_type AS f_mime, f.size AS "
      "f_size, "
      "f.width AS f_width, f.height AS f_height, f.duration_ms AS f_duration, f.thumbnail_path AS f_thumb, "
      "f.present AS f_present FROM messages m LEFT JOIN files f ON m.file_id = f.id ORDER BY m.created_at "
      "ASC");
  const Figures transfers = measure(
      database, [](const db::Connection& c) { return db::list_transfers(c); },
      "SELECT t.*, tx.content AS tx_content, f.path AS f_path, f.name AS f_name, f.type AS f_type, "
      "f.mime_type AS f_mime, f.size AS f_size, f.present AS f_present FROM transfers t "
      "LEFT JOIN texts tx ON t.text_id = tx.id LEFT JOIN files f ON t.file_id = f.id ORDER BY t.created_at "
      "DESC");

  std::printf("rows %d count\n", kRows);
  std::printf("nproc %u cores\n", std::thread::hardware_concurrency());
  std::printf("list_messages_records %zu count\n", messages.records);
  std::printf("list_messages %.1f ms\n", messages.call_ms);
  std::printf("list_messages_lock_held %.1f ms\n", messages.lock_ms);
  std::printf("select_messages %.1f ms\n", messages.select_ms);
  std::printf("list_transfers_records %zu count\n", transfers.records);
  std::printf("list_transfers %.1f ms\n", transfers.call_ms);
  std::printf("list_transfers_lock_held %.1f ms\n", transfers.lock_ms);
  std::printf("select_transfers %.1f ms\n", transfers.select_ms);
  // A ratio above 1 means the list call is slower than the bare SELECT; ratio_vs_select reports
  // the worse of the two.
  std::printf("ratio_messages_vs_select %.2f x\n", messages.call_ms / messages.select_ms);
  std::printf("ratio_transfers_vs_select %.2f x\n", transfers.call_ms / transfers.select_ms);
  std::printf("ratio_vs_select %.2f x\n",
              std::max(messages.call_ms / messages.select_ms, transfers.call_ms / transfers.select_ms));

  *database.lock() = db::Connection();
  // The connection was replaced by an empty one just before, so the database is closed when the
  // folder is removed; removal errors are ignored.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
