// Where received files live on disk: the storage folder, each sender's receive folder and the
// resume state of an incoming transfer under it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"
#include "state/app_state.h"

namespace velmaren {

// Ends the transfer's progress entry, removes its chunk folder when the sender was known, and
// emits the "cancelled" event with "cancelledByPeer".
void report_transfer_cancelled(const AppHandle& app, const std::string& transfer_id, bool cancelled_by_peer);


// The storage folder: "storagePath", else "set-storage-path", else "~/Documents/VelMaren", with
// a leading "~/" expanded. A read error of "storagePath" is the result. Nothing is created.
// The caller holds the database lock.
Result<std::string> storage_root(const db::Connection& connection);

// One safe path component: control characters and " * / : < > ? \ | become "_", white space is
// trimmed, and "", "." and ".." become "unknown".
std::string sanitize_file_name(std::string_view name);

// The sending device's receive folder under the storage root, created with missing parents.
// The root comes from AppState's derived values, read again after any write of a setting;
// takes the database lock only then. Fails with the poisoned-lock text, the settings error or the
// operating system's text.
Result<std::string> resolve_transfer_dir(const AppHandle& app, std::string_view source_device_id);

struct TransferStatePaths {
  std::filesystem::path meta_file;    // <dir>/.parts/<id>.chunks/meta.json
  std::filesystem::path done_file;    // <dir>/.parts/<id>.done.json
  std::filesystem::path parts_dir;    // <dir>/.parts
  std::filesystem::path chunks_dir;   // <dir>/.parts/<id>.chunks
  std::filesystem::path data_file;    // <dir>/.parts/<id>.chunks/file.part
  std::filesystem::path merge_file;   // <dir>/.parts/<id>.merge
  std::size_t name_limit = 255;       // file_name_limit of <dir>, which the names were fitted to
};

// The longest name made from a transfer's <id>: the done record's temporary file,
// "<id>.done.json.<milliseconds>.tmp".
inline constexpr std::size_t kLongestStateNameSuffix = std::string_view(".done.json.").size() + 13 + 4;

// The <id> of a transfer's state file names: the transfer id made safe for a file name; when
// that would make a state file name longer than `name_max` bytes, a readable start of it, "~"
// and the first 32 hex digits of the id's SHA-256 instead. The same id always gives the same
// text, so resume and repeated finishes find their files; ids that fit keep their plain names.
std::string transfer_state_name(std::string_view transfer_id, std::size_t name_max);

// The resume-state paths of a transfer (id sanitised, long ones as transfer_state_name gives
// them for the receive folder's file system); nothing is created or changed.
TransferStatePaths transfer_state_paths(const std::filesystem::path& receive_dir, std::string_view transfer_id);
// The same with the folder's longest name already known.
TransferStatePaths transfer_state_paths(const std::filesystem::path& receive_dir, std::string_view transfer_id,
                                        std::size_t name_limit);
// file_name_limit of a receive folder, asked of the file system once per folder and change of
// the settings (a new storage folder may lie on another file system).
std::size_t receive_name_limit(AppState& state, const std::filesystem::path& receive_dir);

// The longest file name the file system of `folder` takes, in bytes (pathconf); 255 when it
// cannot say.
std::size_t file_name_limit(const std::filesystem::path& folder);

// A transfer that no sender has touched for this long is abandoned.
inline constexpr std::chrono::hours kAbandonedTransferAge{24 * 7};

// Removes the chunk folder of every abandoned incoming transfer under the storage root: one
// whose folder and files were last changed before `now` - kAbandonedTransferAge. Each under its
// transfer's file lock; done records and received files stay. Result: the folders removed, or
// the storage root's error text (nothing is created).
Result<std::size_t> remove_abandoned_transfers(const AppHandle& app, std::chrono::system_clock::time_point now);

// Appends every regular file below `dir` (links followed, names starting with "." skipped),
// depth first. A folder reached twice (a link loop) is not entered again.
void collect_files_recursive(const std::string& dir, std::vector<std::string>& files);

}  // namespace velmaren
