/*
 * Answers the pages' file channels: opening and revealing paths, existence checks, deletion,
 * native drags and saving images. Deletion takes a file only when it sits below the resolved
 * storage folder or is still referred to by a message, transfer or favorite row. The storage root
 * and settings are read under the `db` lock, which is released before the file is unlinked or sent
 * to the Trash. Moving to the Trash runs the `gio trash` command, and its output becomes the error
 * text when it fails.
 */
#include "ipc/file_channels.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/child_process.h"
#include "core/unique_fd.h"
#include "db/settings.h"
#include "http_server/transfer_storage.h"
#include "ipc/channel_args.h"
#include "ipc/data_url.h"
#include "ipc/ipc_request.h"

namespace velmaren::ipc {

namespace {

namespace fs = std::filesystem;

json success() { return json{{"success", true}}; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An empty path or any stat error gives none. stat follows symbolic links, so a dangling link
// counts as missing.
std::optional<struct stat> status_of(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Resolves links, "." and "..", and gives none when the path does not exist.
std::optional<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// args[0] as a text, or the "filePath" text of an object there; else empty.
std::string path_argument(const json& args) {
  if (!args.is_array() || args.empty()) return {};
  const json& first = args[0];
  if (first.is_string()) return first.get<std::string>();
  return text_member_or(first, "filePath");
}

// Whether a message, a transfer or a favorite refers to the file row of exactly this path. A row
// that only a share link refers to does not count: creating a share link registers any path a
// page names, which would otherwise make that path deletable.
bool path_is_kept_by_records(const db::Connection& connection, const std::string& path, Status& error) {
  static constexpr const char* kQuery =
      "SELECT 1 FROM files f WHERE f.path = ?1 AND ("
      "EXISTS (SELECT 1 FROM messages m WHERE m.file_id = f.id) OR "
      "EXISTS (SELECT 1 FROM transfers t WHERE t.file_id = f.id) OR "
      "EXISTS (SELECT 1 FROM favorites v WHERE v.file_id = f.id))";
  // The error goes to the caller through `error`; false alone does not tell "not kept" from "query
  // failed".
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.get(), kQuery, -1, &statement, nullptr) != SQLITE_OK) {
    error = Err(sqlite3_errmsg(connection.get()));
    return false;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, since `path` may not outlive the statement.
  sqlite3_bind_text(statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(statement);
  // Only the first step is needed: one row is enough to prove the path is kept.
  if (step != SQLITE_ROW && step != SQLITE_DONE) error = Err(sqlite3_errmsg(connection.get()));
  sqlite3_finalize(statement);
  return step == SQLITE_ROW;
}

Status write_whole_file(const std::string& path, std::string_view bytes) {
  // O_TRUNC replaces an existing file, and the mode 0666 is narrowed by the process umask.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Err(error_to_string(errno));
  std::size_t written = 0;
  // write may write less than asked, so the loop resumes after each partial write and retries when
  // a signal interrupts it.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(error_to_string(errno));
    written += static_cast<std::size_t>(n);
  }
  // The descriptor is released before close, so a close error is reported and UniqueFd does not
  // close it a second time.
  if (::close(fd.release()) != 0) return Err(error_to_string(errno));
  return Status::success();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Status move_to_trash(const std::string& path) {
  // "--" ends option parsing, so a path starting with "-" is not read as an option.
  Result<ChildOutcome> outcome = run_and_wait({"gio", "trash", "--", path});
  if (!outcome) return Err(outcome.error());
  // A child killed by a signal, or exiting non-zero, fails with its trimmed output, or with "gio
  // trash failed" when it printed nothing.
  if (!outcome->exited || outcome->exit_code != 0) {
    std::string text = trimmed(outcome->output);
    return Err(text.empty() ? "gio trash failed" : text);
  }
  return Status::success();
}

Result<bool> may_delete_file(const db::Connection& connection, const std::string& storage_root,
                             const std::string& path) {
  const std::optional<std::string> root = real_path(storage_root);
  const std::optional<std::string> file = real_path(path);
  // The root gets a trailing "/" so that "/data/store2/x" is not taken as inside "/data/store"; a
  // root of "/" is used as it is.
  if (root && file && starts_with(*file, *root == "/" ? *root : *root + "/")) return true;
  Status error = Status::success();
  // Outside the storage folder, the records query uses the path as given, not the resolved one.
  const bool registered = path_is_kept_by_records(connection, path, error);
  if (!error) return Err(error.error());
  return registered;
}

IpcReply open_path_channel(const IpcCaller& caller, AppState&, json args) {
  const std::string path = expand_home(text_arg(args, 0));
  const std::optional<struct stat> info = status_of(path);
  if (!info) return Err("FILE_NOT_FOUND");
  // Only a folder is opened; anything else is shown in its folder, so that no file is run.
  if (Status opened = caller.app.shell().open_path(path, !S_ISDIR(info->st_mode)); !opened) {
    return Err(opened.error());
  }
  return success();
}

IpcReply show_item_in_folder_channel(const IpcCaller& caller, AppState&, json args) {
  std::string path = path_argument(args);
  if (starts_with(path, "file://")) path.erase(0, 7);
  if (Status shown = caller.app.shell().open_path(path, true); !shown) return Err(shown.error());
  return success();
}

IpcReply file_exists_channel(const IpcCaller&, AppState&, json args) {
  // Unlike the other path channels, "~" is not expanded, and an empty path gives false.
  return json(status_of(text_arg(args, 0)).has_value());
}

IpcReply delete_file_channel(const IpcCaller&, AppState& state, json args) {
  const std::string path = expand_home(text_arg(args, 0));
  const std::optional<struct stat> info = status_of(path);
  // A missing path or one that is not a regular file answers success without deleting anything.
  if (!info || !S_ISREG(info->st_mode)) return success();
  // forcePermanent is read from an object at args[1]; any other value counts as false.
  const bool force_permanent = args.is_array() && args.size() >= 2 && bool_member(args[1], "forcePermanent");

  bool permanent = force_permanent;
  {
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    Result<std::string> root = storage_root(**db);
    if (!root) return Err(root.error());
    Result<bool> allowed = may_delete_file(**db, *root, path);
    if (!allowed) return Err(allowed.error());
    if (!*allowed) return Err("refusing to delete a file outside the storage folder: " + path);
    // Only the exact text: the JSON form of true ("\"true\"") does not switch the Trash off.
    const Result<std::optional<std::string>> setting = db::get_setting(**db, "set-delete-permanently");
    // A failed setting read counts as not permanent, so the file goes to the Trash.
    permanent = permanent || (setting.ok() && setting->has_value() && **setting == "true");
  }

  if (permanent) {
    if (::unlink(path.c_str()) != 0) return Err(error_to_string(errno));
    return success();
  }
  if (Status trashed = move_to_trash(path); !trashed) return Err(trashed.error());
  return success();
}

IpcReply delete_device_files_channel(const IpcCaller&, AppState& state, json args) {
  const json id = ipc_arg(args, 0);
  // A non-string or empty id answers success and touches nothing.
  if (!id.is_string() || id.get<std::string>().empty()) return success();
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  Result<std::string> root = storage_root(**db);
  if (!root) return Err(root.error());
  // One entry of the storage folder: sanitize_file_name leaves no "/" and no "..". A link there
  // is removed itself; remove_all never follows links below it either.
  const fs::path folder = fs::path(*root) / sanitize_file_name(id.get<std::string>());
  std::error_code ignored;
  // symlink_status does not follow a link, so a link at this entry is seen as a link, not as its
  // target.
  const fs::file_status entry = fs::symlink_status(folder, ignored);
  if (fs::is_symlink(entry)) {
    fs::remove(folder, ignored);
  } else if (fs::exists(entry)) {
    fs::remove_all(folder, ignored);
  }
  return success();
}

IpcReply start_drag_channel(const IpcCaller& caller, AppState&, json args) {
  const json first = ipc_arg(args, 0);
  const std::string path = expand_home(text_member_or(first, "filePath"));
  // A drag starts only for an existing path, but the reply is true either way.
  if (!path.empty() && status_of(path)) caller.app.shell().start_native_drag(path, path);
  return json(true);
}

IpcReply image_save_as_channel(const IpcCaller& caller, AppState&, json args) {
  const json options = ipc_arg(args, 0);
  const std::string file_path = text_member_or(options, "filePath");
  const std::string data_url = text_member_or(options, "dataUrl");
  const std::string file_name = text_member_or(options, "fileName", "image.png");

  Result<std::optional<std::string>> chosen = caller.app.shell().save_file_dialog(file_name);
  if (!chosen) return Err(chosen.error());
  // A cancelled dialog resolves null with nothing written.
  if (!chosen->has_value()) return json(nullptr);
  std::string target = **chosen;
  if (starts_with(target, "file://")) target.erase(0, 7);
  if (target.empty() || target.front() != '/') return Err("Path conversion error: not a local path: " + target);

  // A data URL takes precedence over filePath, and its decoded bytes overwrite the target.
  if (!data_url.empty()) {
    Result<std::string> bytes = decode_data_url(data_url);
    if (!bytes) return Err(bytes.error());
    if (Status written = write_whole_file(target, *bytes); !written) return Err("File write error: " + written.error());
    return json(nullptr);
  }
  if (!file_path.empty()) {
    const std::string source = expand_home(file_path);
    // The copy overwrites an existing target; a missing source writes nothing and still resolves
    // null.
    if (status_of(source)) {
      std::error_code error;
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
      if (error) return Err("File copy error: " + error_to_string(error.value()));
    }
  }
  return json(nullptr);
}

IpcReply media_get_base_channel(const IpcCaller&, AppState&, json) {
  // Both members are always empty texts.
  return json{{"base", ""}, {"token", ""}};
}

IpcReply video_get_meta_channel(const IpcCaller&, AppState&, json) { return json(nullptr); }

}  // namespace velmaren::ipc
