// The state of incoming chunked uploads on disk (meta.json, chunk files, done records). Its
// tables in memory (the per-transfer file lock, the address each transfer's chunks come from)
// are AppState's TransferTables.
//
// Layout under the sender's folder D (paths from transfer_state_paths):
//   D/.parts/<id>.chunks/meta.json         geometry of the first accepted chunk, never rewritten
//   D/.parts/<id>.chunks/file.part         the file itself: each verified chunk written in place
//                                          at its offset, so that a finish never copies it
//   D/.parts/<id>.chunks/<i>.chunk         the record of chunk i: the SHA-256 of its plain bytes,
//                                          written once those bytes are in file.part
//   D/.parts/<id>.merge                    an empty file being stored by a finish
//   D/.parts/<id>.done.json                the completion record
//
// A chunk counts as held only through its record, and a record is written only after its bytes
// are, so a process killed at any point leaves either the chunks it recorded or nothing of a
// chunk. The records' digests let a finish that finds the whole file wrong drop only the chunks
// whose bytes no longer match (a power loss can lose bytes whose record survived).
//
// Threading: every function may run on any connection thread. The file steps that must not
// interleave (restart rule, chunk write and record, finish) run under the transfer's
// TransferFileLock; reading state files needs no lock, since they appear whole by rename.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/poison_lock.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "crypto/sha256.h"
#include "state/transfer_tables.h"

namespace velmaren {

// The content of meta.json.
struct IncomingTransferMeta {
  std::string transfer_id;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::string source_device_id;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  json to_json() const;
};

// The content of <id>.done.json.
struct TransferDoneRecord {
  std::string transfer_id;
  std::string file_name;
  std::string file_path;  // invalid UTF-8 replaced
  std::uint64_t size = 0;
  std::string sha256;
  std::uint64_t completed_at = 0;

  json to_json() const;
};

// A state file read whole and parsed; nothing when it is missing, unreadable, not UTF-8 or not
// JSON.
std::optional<json> read_state_file(const std::filesystem::path& path);

// Writes meta.json only when it is missing: through a temporary file renamed without replacing,
// so a racing first chunk never sees a torn file. Creates the parent folder.
Status write_transfer_meta(const std::filesystem::path& meta_path, IncomingTransferMeta meta,
                           StateFilePools* pools = nullptr);

// Writes the done record through a temporary file renamed over an older one: atomic, not
// flushed. A record lost to a power cut only makes the sender send the file again.
Status write_done_record(const std::filesystem::path& done_path, const TransferDoneRecord& record,
                         StateFilePools* pools = nullptr);

// The indices named "<n>.chunk" in the folder (n decimal, at most one leading "+", 64 bits),
// ascending; an unreadable or missing folder gives none.
std::vector<std::uint64_t> list_received_chunks(const std::filesystem::path& chunks_dir);
// The record of chunk `index`: "<index>.chunk" in the chunk folder.
std::filesystem::path chunk_file_path(const std::filesystem::path& chunks_dir, std::uint64_t index);
// The file the chunks are written into, in the chunk folder.
inline constexpr std::string_view kReceivedDataName = "file.part";
std::filesystem::path received_data_path(const std::filesystem::path& chunks_dir);
// Writes the record of chunk `index` holding its digest (64 hex digits); replaces an older one.
Status write_chunk_record(const std::filesystem::path& chunks_dir, std::uint64_t index, std::string_view sha256_hex,
                          StateFilePools* pools = nullptr);
// The digest the record of chunk `index` holds; nothing without a record or for one that does
// not hold 64 hex digits (a record cut short by a killed process).
std::optional<std::string> read_chunk_record(const std::filesystem::path& chunks_dir, std::uint64_t index);

// ---- File primitives ---------------------------------------------------------------------

// Creates the folder and its missing parents (mode 0777 less the umask); an existing folder is
// fine. Fails with the system's text.
Status make_directories(const std::filesystem::path& dir);
// Removes the path with everything below it; a missing path is fine.
Status remove_tree(const std::filesystem::path& path);
// The chunk folder of a transfer, made when missing. Chunk folders are recycled: a finished
// transfer's emptied folder waits in its parent under kSpareChunkFolder and becomes the next
// new transfer's folder by a rename, because removing a folder and making one costs far more
// than a rename on some file systems (a removed folder's block may be discarded on the device
// at once). The folder taken is emptied first, so nothing of the last transfer is carried over.
Status make_chunk_folder(const std::filesystem::path& chunks_dir);
// Ends a transfer's chunk folder: its files are removed and the empty folder is kept as the
// spare when there is none yet, else removed.
Status retire_chunk_folder(const std::filesystem::path& chunks_dir, StateFilePools* pools = nullptr);
// The spare's name beside the chunk folders: no transfer's state name ends this way.
inline constexpr std::string_view kSpareChunkFolder = "spare.folder";
// A retired folder's meta.json and chunk records wait in .parts as "recycled-<n>.state" (n below
// kRecycledStateFiles, a name no transfer's state takes) and become the next state files written
// there, by a rename, instead of new files. The functions that take from or give to the pool
// accept the program's beliefs of which slots hold a file (StateFilePools), so that they try
// the slot that will take the rename first; without them every slot is tried in order.
inline constexpr std::size_t kRecycledStateFiles = 4;
static_assert(kRecycledStateFiles <= StateFilePools::kMaxSlots);
inline constexpr std::string_view kRecycledStateSuffix = ".state";
// Fills the empty slots of the pool in `parts_dir` with new empty files. A finished transfer
// leaves one state file for good (its done record), so the pool would run dry and every
// transfer's record would need a new inode while its request waits; on a file system without a
// journal a new inode can cost far more than the rest of the request (the allocator steps over
// every recently freed inode of its group). It also makes the folder's ready data file when it
// has none. New files are made without a name and named afterwards, so that the folder is not
// locked while their inodes are found. The finish calls this once its reply is out.
void top_up_state_pool(const std::filesystem::path& parts_dir, StateFilePools* pools = nullptr);
// The next transfer's data file, made by top_up_state_pool: a new empty file, which the first
// chunk of a transfer takes as its data file by a rename instead of making one while the sender
// waits. Like the pool's, the name is one no transfer's state takes.
inline constexpr std::string_view kReadyDataFile = "ready-data.state";
// The transfer's data file open for writing, made when missing: the folder's ready data file
// when there is one, else a new one.
Result<UniqueFd> open_data_file_for_writing(const std::filesystem::path& data_file,
                                            const std::filesystem::path& parts_dir);
// Writes every byte at the file's position.
Status write_all(int fd, std::string_view bytes);
// fsync of a folder, so that names renamed into it survive a power loss.
Status sync_directory(const std::filesystem::path& dir);
// Feeds `length` bytes of the open file `fd` from `offset` on to `into`, read in pieces that are
// still in the core's cache when they are hashed. Result: the bytes hashed (fewer only where the
// file ends first), or the system's text of a failed read.
Result<std::uint64_t> hash_file_range(int fd, std::uint64_t offset, std::uint64_t length, crypto::Sha256& into);
// Writes every byte at `offset` (pwrite).
Status write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

// Creates "<prefix><ms><suffix>" in `dir` exclusively (mode 0666 less the umask), the ms taken
// from the clock and raised until the name is free, so two writers never share a temporary.
struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};
Result<TempFile> create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                  std::string_view suffix);

// Renames without ever replacing: true when renamed, false when the target exists. On a file
// system that refuses RENAME_NOREPLACE, a hard link then an unlink of the source does the same.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmaren
