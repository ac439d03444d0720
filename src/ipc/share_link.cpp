/*
 * Creates share links. Under one hold of the `db` lock it draws codes until one is free in
 * shared_files, registers the file path, inserts the share row, then builds the link's URL and
 * answers with the new entry. The code source is a parameter, so a caller can pass its own draw in
 * place of random_share_code.
 */
#include "ipc/share_link.h"

#include <sys/stat.h>

#include "core/text.h"
#include "db/database.h"
#include "db/files.h"
#include "db/shares.h"
#include "host/lan_address.h"
#include "ipc/channel_args.h"
#include "protocol/wire.h"

namespace velmaren::ipc {

namespace {

Result<bool> share_code_taken(const db::Connection& connection, const std::string& code) {
  auto statement = db::prepare(connection, "SELECT COUNT(*) FROM shared_files WHERE id = ?1");
  if (!statement.ok()) return Err(statement.error());
  // SQLITE_TRANSIENT makes SQLite copy the text. COUNT(*) always yields one row, so any step
  // result other than SQLITE_ROW is treated as an error.
  sqlite3_stmt* raw = statement->get();
  if (sqlite3_bind_text(raw, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_step(raw) != SQLITE_ROW) {
    return Err(sqlite3_errmsg(connection.get()));
  }
  return sqlite3_column_int64(raw, 0) != 0;
}

Result<std::string> draw_free_code(const db::Connection& connection, const ShareCodeDraw& draw) {
  // A database error ends the draw at once; only a taken code leads to another attempt.
  for (int attempt = 0; attempt < kMaxShareCodeDraws; ++attempt) {
    std::string code = draw();
    auto taken = share_code_taken(connection, code);
    if (!taken.ok()) return Err(taken.error());
    if (!*taken) return code;
  }
  return Err("no free share code after " + std::to_string(kMaxShareCodeDraws) + " draws");
}

std::int64_t file_size_or_zero(const std::string& path) {
  struct stat info {};
  // An empty path, a missing file or a failed stat all give size 0 instead of an error.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::string random_share_code() {
  std::string code;
  code.reserve(kShareCodeLength);
  // Each position is picked on its own by random_below over the 32-character alphabet.
  for (std::size_t i = 0; i < kShareCodeLength; ++i) code += kShareCodeAlphabet[random_below(kShareCodeAlphabet.size())];
  return code;
}

std::string share_file_name(std::string_view path) {
  std::string name = db::path_file_name(path);
  if (name.empty() || !is_valid_utf8(name)) return "file";
  return name;
}

IpcReply create_share_link(const AppHandle& app, AppState& state, json args, const ShareCodeDraw& draw) {
  const std::string path = text_arg(args, 0);
  const bool one_time = bool_arg(args, 1, true);
  const bool require_approval = bool_arg(args, 2, true);
  const std::string file_name = share_file_name(path);

  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  const db::Connection& connection = **db;

  // The code is drawn before the file is registered, so an exhausted draw adds no file row.
  auto code = draw_free_code(connection, draw);
  if (!code.ok()) return Err(code.error());
  auto file_id = db::register_file_path(connection, path, file_name, file_size_or_zero(path));
  if (!file_id.ok()) return Err(file_id.error());

  // One timestamp is written as both created_at and updated_at in the row, and answered as
  // createdAt in the reply.
  const auto created_at = static_cast<std::int64_t>(now_millis());
  auto insert = db::prepare(connection,
                            "INSERT INTO shared_files (id, file_id, one_time, download_count, active, "
                            "require_approval, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 1, ?4, ?5, ?6)");
  if (!insert.ok()) return Err(insert.error());
  auto inserted = db::execute_sql_statement(
      std::move(insert).value(), {*code, *file_id, one_time, require_approval, created_at, created_at});
  if (!inserted.ok()) return Err(inserted.error());

  const std::string url =
      "http://" + get_local_ip() + ":" + std::to_string(kPeerPort) + "/s/" + *code;
  // The entry mirrors the inserted row: no downloads yet, active, and the flags as given.
  json share = {{"shareId", *code},         {"fileName", file_name},       {"url", url},
                {"filePath", path},         {"createdAt", created_at},     {"oneTime", one_time},
                {"downloadCount", 0},       {"active", true},              {"requireApproval", require_approval}};
  // A page that misses the event reloads the list on its next open; the link exists either way.
  (void)app.emit(kShareListUpdatedEvent, nullptr);
  return json{{"success", true}, {"url", url}, {"share", std::move(share)}};
}

}  // namespace velmaren::ipc
