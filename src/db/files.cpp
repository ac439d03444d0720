/*
 * Keeps the files table, one row per local path, and derives display names and MIME types from
 * paths. upsert_file and register_file_path both look a path up first and then update or insert,
 * but they build new ids differently: upsert_file uses a SHA-256 of the path, and
 * register_file_path uses a clock-and-process-id text from unique_id_millis. upsert_file also
 * stats the path to take its size and presence. update_file_meta patches the row found by path, so
 * the path column is the shared lookup key.
 */
#include "db/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "crypto/sha256.h"
#include "db/mime_table.h"
#include "db/record_mapping.h"

namespace velmaren::db {

using namespace detail;

namespace {

// Maps a MIME type to a broad file type by its prefix. For example, "image/png" gives "image",
// while "application/pdf" gives nullopt, which leaves the caller's type as it is.
std::optional<std::string_view> mime_prefix_type(const std::optional<std::string>& mime) {
  if (!mime) return std::nullopt;
  const std::string_view text(*mime);
  if (text.rfind("image/", 0) == 0) return "image";
  if (text.rfind("video/", 0) == 0) return "video";
  if (text.rfind("audio/", 0) == 0) return "audio";
  return std::nullopt;
}

// Whether the path (symbolic links followed) exists, and its size.
std::optional<std::int64_t> examine(std::string_view path) {
  // stat needs a NUL-terminated text, so a path with an embedded NUL would name a shorter path.
  // Such a path is reported as not found instead.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

// Milliseconds for a new file id: the clock, or one more than the last id's when the clock has
// not moved past it, so that two registrations in one millisecond never share an id.
std::int64_t unique_id_millis() {
  // Shared by every thread of the process. Example: with last at 1000 and the clock at 1000, the
  // result is 1001. When another thread wins the exchange, previous is reloaded with that thread's
  // value and the step is retried.
  static std::atomic<std::int64_t> last{0};
  const std::int64_t clock = now();
  std::int64_t previous = last.load();
  for (;;) {
    const std::int64_t next = clock > previous ? clock : previous + 1;
    if (last.compare_exchange_weak(previous, next)) return next;
  }
}

}  // namespace

std::string path_file_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  // The loop runs once past the last '/' so that the final piece is seen. For "a/b/" the pieces
  // are "a", "b" and "", giving "b". For "a/../b" the result is "b", because only a final ".." is
  // refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last == "..") return {};
  return std::string(last);
}

std::optional<std::string> resolve_mime_type(std::optional<std::string_view> stored,
                                             std::optional<std::string_view> name) {
  if (stored) return std::string(*stored);
  if (!name) return std::nullopt;
  const std::string component = path_file_name(*name);
  if (component.empty()) return std::nullopt;
  const std::size_t dot = component.rfind('.');
  // A name with no dot, or only a leading one as in ".profile", has no extension. For "x.tar.gz"
  // only "gz" is looked up.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto type = mime_type_for_extension(std::string_view(component).substr(dot + 1));
  if (!type) return std::nullopt;
  return std::string(*type);
}

Result<std::string> upsert_file(const Connection& connection, std::string_view path,
                                const std::optional<std::string>& name,
                                const std::optional<std::string>& mime_type,
                                std::optional<std::int64_t> size) {
  struct Stored {
    std::string id;
    std::string type;
    std::optional<std::string> mime_type;
    std::int64_t size = 0;
  };
  std::optional<Stored> stored;
  {
    auto statement = prepare(connection, "SELECT id, type, mime_type, size FROM files WHERE path = ?1");
    if (!statement.ok()) return Err(statement.error());
    Binder binder(statement->get());
    binder.text(path);
    if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
    auto row = step_row(statement->get());
    if (!row.ok()) return Err(row.error());
    if (*row) {
      ColumnReader reader(statement->get());
      Stored found{reader.text(0), reader.text(1), reader.nullable_text(2), reader.integer(3)};
      if (!reader.ok()) return Err(reader.error());
      stored = std::move(found);
    }
  }
  const bool is_new = !stored;
  // An existing row keeps its id. A new row gets an id derived only from the path, so the same
  // path always yields the same new id.
  const std::string id = stored ? stored->id : "file_" + crypto::sha256_hex(path);

  // The write is chosen by id, not by path. When a row already has this id, even under another
  // path, it is updated and its path rewritten.
  bool exists_by_id = false;
  if (auto statement = prepare(connection, "SELECT COUNT(*) FROM files WHERE id = ?1"); statement.ok()) {
    Binder binder(statement->get());
    binder.text(id);
    if (binder.status().ok()) {
      auto row = step_row(statement->get());
      if (row.ok() && *row) exists_by_id = sqlite3_column_int64(statement->get(), 0) > 0;
    }
  }

  const std::int64_t time = now();
  // A given size of 0 counts as missing, so the stored size is used, or 0 for a new row. A size
  // read from disk replaces either.
  std::int64_t final_size = (size && *size != 0) ? *size : (is_new ? 0 : stored->size);
  bool present = true;
  if (auto on_disk = examine(path)) {
    final_size = *on_disk;
  } else {
    // When the path cannot be examined, the row stays present, except for a new row with no size
    // given.
    present = !(is_new && !size);
  }
  const std::string final_name = name ? *name : path_file_name(path);
  // An empty mimeType counts as missing and keeps the stored MIME type, or null for a new row.
  std::optional<std::string> final_mime =
      (mime_type && !mime_type->empty()) ? mime_type : (is_new ? std::nullopt : stored->mime_type);
  std::string type = is_new ? "file" : stored->type;
  // Example: mime "video/mp4" over a stored type "file" gives "video". A null or other MIME type
  // keeps the stored type, or "file" for a new row.
  if (auto from_mime = mime_prefix_type(final_mime)) type = std::string(*from_mime);

  Status written;
  if (exists_by_id) {
    written = execute(
        connection,
        "UPDATE files SET path = ?2, name = ?3, type = ?4, mime_type = ?5, size = ?6, present = ?7, "
        "updated_at = ?8 WHERE id = ?1",
        [&](Binder& b) {
          // Binding starts at ?1 with the id, which is the WHERE key here. created_at is left as
          // it was.
          b.text(id).text(path).text(final_name).text(type).nullable_text(final_mime).integer(final_size);
          b.flag(present).integer(time);
        });
  } else {
    written = execute(
        connection,
        "INSERT INTO files (id, path, name, type, mime_type, size, present, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        [&](Binder& b) {
          b.text(id).text(path).text(final_name).text(type).nullable_text(final_mime).integer(final_size);
          b.flag(present).integer(time).integer(time);
        });
  }
  if (!written.ok()) return Err(written.error());
  return id;
}

Result<std::string> register_file_path(const Connection& connection, std::string_view path,
                                       std::string_view name, const std::optional<std::string>& mime_type,
                                       std::int64_t size) {
  std::optional<std::string> existing;
  {
    auto statement = prepare(connection, "SELECT id FROM files WHERE path = ?1");
    if (!statement.ok()) return Err(statement.error());
    Binder binder(statement->get());
    binder.text(path);
    if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
    auto row = step_row(statement->get());
    if (!row.ok()) return Err(row.error());
    if (*row) {
      ColumnReader reader(statement->get());
      std::string id = reader.text(0);
      if (!reader.ok()) return Err(reader.error());
      existing = std::move(id);
    }
  }
  const std::int64_t time = now();
  // For an existing path, only name, size, present and updated_at are refreshed; its type and
  // mime_type stay as stored.
  if (existing) {
    const Status refreshed = execute(
        connection, "UPDATE files SET name = ?1, size = ?2, present = 1, updated_at = ?3 WHERE id = ?4",
        [&](Binder& b) { b.text(name).integer(size).integer(time).text(*existing); });
    if (!refreshed.ok()) return Err(refreshed.error());
    return *existing;
  }
  // Example: milliseconds 5000 in process 42 give "file_5000_42". Within one process the
  // milliseconds part never repeats.
  const std::string id = "file_" + std::to_string(unique_id_millis()) + "_" + std::to_string(::getpid());
  const Status inserted =
      execute(connection,
              "INSERT INTO files (id, path, name, type, mime_type, size, present, created_at, updated_at)\n"
              "VALUES (?1, ?2, ?3, 'file', ?4, ?5, 1, ?6, ?7)",
              [&](Binder& b) {
                b.text(id).text(path).text(name).nullable_text(mime_type).integer(size);
                b.integer(time).integer(time);
              });
  if (!inserted.ok()) return Err(inserted.error());
  return id;
}

Result<std::string> register_file_path(const Connection& connection, std::string_view path,
                                       std::string_view name, std::int64_t size) {
  return register_file_path(connection, path, name, std::nullopt, size);
}

Status update_file_meta(const Connection& connection, const json& patch) {
  const std::int64_t time = now();
  const std::optional<bool> present = bool_field(patch, "present");
  return execute(connection,
                 "UPDATE files SET\n"
                 "name = COALESCE(?1, name),\n"
                 "type = COALESCE(?2, type),\n"
                 "mime_type = COALESCE(?3, mime_type),\n"
                 "size = COALESCE(?4, size),\n"
                 "width = COALESCE(?5, width),\n"
                 "height = COALESCE(?6, height),\n"
                 "duration_ms = COALESCE(?7, duration_ms),\n"
                 "thumbnail_path = COALESCE(?8, thumbnail_path),\n"
                 "present = COALESCE(?9, present),\n"
                 "updated_at = ?10\n"
                 "WHERE path = ?11",
                 [&](Binder& b) {
                   b.nullable_text(text_member(patch, "name"))
                       .nullable_text(text_member(patch, "type"))
                       .nullable_text(text_member(patch, "mimeType"))
                       .nullable_integer(integer_field(patch, "size"))
                       .nullable_integer(integer_field(patch, "width"))
                       .nullable_integer(integer_field(patch, "height"))
                       .nullable_integer(integer_field(patch, "durationMs"))
                       .nullable_text(text_member(patch, "thumbnailPath"));
                   // present is bound as null unless the patch holds a boolean, so COALESCE keeps
                   // the stored flag.
                   if (present)
                     b.flag(*present);
                   else
                     b.null();
                   // A patch without path matches only rows whose path is the empty text.
                   b.integer(time).text(text_member(patch, "path").value_or(""));
                 });
}

Result<json> get_file(const Connection& connection, std::string_view id) {
  // Column indexes follow the table order that SELECT * returns. present is read as a flag, and
  // the unset nullable metadata columns become JSON null.
  return read_one(
      connection, "SELECT * FROM files WHERE id = ?1", [&](Binder& b) { b.text(id); },
      [](ColumnReader& row) -> Result<json> {
        std::string file_id = row.text(0);
        std::string path = row.text(1);
        std::string name = row.text(2);
        std::string type = row.text(3);
        json mime = row.nullable_text_json(4);
        const std::int64_t size = row.integer(5);
        json width = row.nullable_integer_json(6);
        json height = row.nullable_integer_json(7);
        json duration = row.nullable_integer_json(8);
        json thumbnail = row.nullable_text_json(9);
        const bool present = row.flag(10);
        const std::int64_t created_at = row.integer(11);
        const std::int64_t updated_at = row.integer(12);
        if (!row.ok()) return Err(row.error());
        SortedObject record;
        record.add("createdAt", created_at)
            .add("durationMs", std::move(duration))
            .add("height", std::move(height))
            .add("id", std::move(file_id))
            .add("mimeType", std::move(mime))
            .add("name", std::move(name))
            .add("path", std::move(path))
            .add("present", present)
            .add("size", size)
            .add("thumbnailPath", std::move(thumbnail))
            .add("type", std::move(type))
            .add("updatedAt", updated_at)
            .add("width", std::move(width));
        return record.take();
      });
}

}  // namespace velmaren::db
