#include "http_server/incoming_transfer.h"

#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/buffer_pool.h"
#include "core/text.h"
#include "http_server/upload_protocol.h"

namespace velmaren {

namespace fs = std::filesystem;

json IncomingTransferMeta::to_json() const {
  return json{{"transferId", transfer_id}, {"fileName", file_name},     {"fileSize", file_size},
              {"chunkSize", chunk_size},   {"chunkCount", chunk_count}, {"sourceDeviceId", source_device_id},
              {"createdAt", created_at},   {"updatedAt", updated_at}};
}

json TransferDoneRecord::to_json() const {
  return json{{"transferId", transfer_id}, {"fileName", file_name}, {"filePath", to_utf8_lossy(file_path)},
              {"size", size},              {"sha256", sha256},      {"completedAt", completed_at}};
}

std::optional<json> read_state_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // State files are a few hundred bytes; anything huge is not ours.
    if (content.size() > 1'048'576) return std::nullopt;
  }
  if (!is_valid_utf8(content)) return std::nullopt;
  auto parsed = parse_json_body(content);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

Status make_directories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return Err(error_to_string(error.value()));
  return {};
}

Status remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return Err(error_to_string(error.value()));
  return {};
}

namespace {

// Removes every entry of the folder; false when one of them is not a plain file or stays.
bool empty_folder(const fs::path& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return false;
  bool emptied = true;
  const int fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, entry->d_name, 0) != 0) emptied = false;
  }
  ::closedir(listing);
  return emptied;
}

// A slot of the pool of state files that finished transfers leave for reuse, in the .parts folder.
fs::path recycled_slot(const fs::path& parts_dir, std::size_t slot) {
  return parts_dir / ("recycled-" + std::to_string(slot) + std::string(kRecycledStateSuffix));
}

constexpr std::uint32_t slot_bit(std::size_t slot) { return std::uint32_t{1} << slot; }

// The slots believed to hold a file (all of them without beliefs).
std::uint32_t believed_full(StateFilePools* pools, const fs::path& parts_dir) {
  return pools != nullptr ? pools->full_slots(parts_dir.native()) : ~std::uint32_t{0};
}

void note_slot(StateFilePools* pools, const fs::path& parts_dir, std::size_t slot, bool full) {
  if (pools != nullptr) pools->saw(parts_dir.native(), slot, full);
}

// Puts a finished transfer's state file into the pool, or removes it when the pool is full.
// False when it stays where it was. The slots believed empty are tried first, then the others:
// a file freed for want of a slot is what the pool is there to prevent.
bool recycle_state_file(const fs::path& parts_dir, const fs::path& file, StateFilePools* pools) {
  const std::uint32_t full = believed_full(pools, parts_dir);
  for (const bool believed_empty : {true, false}) {
    for (std::size_t slot = 0; slot < kRecycledStateFiles; ++slot) {
      if (((full & slot_bit(slot)) == 0) != believed_empty) continue;
      if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, recycled_slot(parts_dir, slot).c_str(), RENAME_NOREPLACE) ==
          0) {
        note_slot(pools, parts_dir, slot, true);
        return true;
      }
      if (errno != EEXIST) return ::unlink(file.c_str()) == 0;
      note_slot(pools, parts_dir, slot, true);
    }
  }
  return ::unlink(file.c_str()) == 0;
}

// "<n>.chunk": the chunk records, which go to the pool.
bool is_chunk_record_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".chunk";
  return name.size() > kSuffix.size() && name.ends_with(kSuffix) &&
         parse_wire_number(name.substr(0, name.size() - kSuffix.size())).has_value();
}

// Takes a file out of the pool by renaming it to `claim`, a name no other caller uses: only one
// rename of a slot can succeed, so two callers never share a file. True when one was taken.
// With beliefs, only the slots believed full are tried.
bool claim_recycled(const fs::path& parts_dir, const fs::path& claim, StateFilePools* pools) {
  const std::uint32_t full = believed_full(pools, parts_dir);
  for (std::size_t slot = 0; slot < kRecycledStateFiles; ++slot) {
    if ((full & slot_bit(slot)) == 0) continue;
    if (::renameat2(AT_FDCWD, recycled_slot(parts_dir, slot).c_str(), AT_FDCWD, claim.c_str(), RENAME_NOREPLACE) == 0) {
      note_slot(pools, parts_dir, slot, false);
      return true;
    }
    if (errno == ENOENT) note_slot(pools, parts_dir, slot, false);
  }
  return false;
}

// A fresh temporary "<prefix><ms><suffix>" in `dir` as create_temp_file makes it, but taken from
// the pool of `parts_dir` when it holds a file.
Result<TempFile> recycled_or_new_temp(const fs::path& dir, const fs::path& parts_dir, std::string_view prefix,
                                      std::string_view suffix, StateFilePools* pools) {
  const fs::path claim = dir / (std::string(prefix) + to_decimal(now_millis()) + std::string(suffix));
  if (claim_recycled(parts_dir, claim, pools)) {
    // Not truncated here: the writer overwrites it and cuts it to its new length, which frees no
    // block (a freed block costs a discard on a disk mounted with online discard).
    UniqueFd fd(::open(claim.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.valid()) return TempFile{std::move(fd), claim};
    ::unlink(claim.c_str());
  }
  return create_temp_file(dir, prefix, suffix);
}

}  // namespace

namespace {

// A new empty file in `parts_dir` without a name yet, or an invalid descriptor where the file
// system makes no such files. Its inode is found while the folder stays unlocked: made by name,
// the folder would stay locked for the whole search, and on a file system without a journal
// that search steps over every recently freed inode of the group, long enough to hold up the
// next transfer's requests, which all look up names in this folder.
UniqueFd unnamed_file_in(const fs::path& parts_dir) {
  return UniqueFd(::open(parts_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
}

// Gives the unnamed file `fd` the name `path`; fails with EEXIST when the name is taken.
bool name_unnamed_file(int fd, const fs::path& path) {
  const std::string self = "/proc/self/fd/" + to_decimal(static_cast<std::uint64_t>(fd));
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

void top_up_state_pool(const fs::path& parts_dir, StateFilePools* pools) {
  // Every slot is looked at, whatever the beliefs say: this runs after a reply, and it sets the
  // beliefs right again for the next transfer's requests.
  UniqueFd spare;  // an unnamed file that a slot filled meanwhile did not take
  for (std::size_t slot = 0; slot < kRecycledStateFiles; ++slot) {
    const fs::path path = recycled_slot(parts_dir, slot);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      note_slot(pools, parts_dir, slot, true);
      continue;
    }
    if (!spare.valid()) spare = unnamed_file_in(parts_dir);
    if (spare.valid()) {
      if (name_unnamed_file(spare.get(), path)) {
        spare.reset();
        note_slot(pools, parts_dir, slot, true);
        continue;
      }
      if (errno == EEXIST) {
        note_slot(pools, parts_dir, slot, true);
        continue;
      }
      // No way to name it here (no /proc): made by name below, as on any other file system.
      spare.reset();
    }
    // Never replaces: a slot that holds a file (or is being claimed) keeps it.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid() || errno == EEXIST) note_slot(pools, parts_dir, slot, true);
  }
  // The next transfer's data file.
  const fs::path ready = parts_dir / std::string(kReadyDataFile);
  struct stat info {};
  if (::lstat(ready.c_str(), &info) != 0) {
    if (!spare.valid()) spare = unnamed_file_in(parts_dir);
    if (spare.valid() && name_unnamed_file(spare.get(), ready)) spare.reset();
  }
}

Result<UniqueFd> open_data_file_for_writing(const fs::path& data_file, const fs::path& parts_dir) {
  UniqueFd file(::open(data_file.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.valid()) return file;
  if (errno != ENOENT) return Err(error_to_string(errno));
  const fs::path ready = parts_dir / std::string(kReadyDataFile);
  if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, data_file.c_str(), RENAME_NOREPLACE) == 0) {
    UniqueFd taken(::open(data_file.c_str(), O_WRONLY | O_CLOEXEC));
    // Only new files are made ready; one written to from outside is emptied, so that no byte of
    // it can end up in the received file.
    struct stat info {};
    if (taken.valid() && ::fstat(taken.get(), &info) == 0 && (info.st_size == 0 || ::ftruncate(taken.get(), 0) == 0)) {
      return taken;
    }
  }
  UniqueFd made(::open(data_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!made.valid()) return Err(error_to_string(errno));
  return made;
}

Status make_chunk_folder(const fs::path& chunks_dir) {
  struct stat info {};
  if (::stat(chunks_dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  const fs::path spare = chunks_dir.parent_path() / std::string(kSpareChunkFolder);
  // Another chunk of this transfer may make the folder meanwhile: the rename never replaces it.
  // Without a spare (or without the parent folder) the folder is made below, parents and all.
  if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, chunks_dir.c_str(), RENAME_NOREPLACE) == 0) {
    if (empty_folder(chunks_dir)) return {};
    // Something in it cannot go: start the folder over.
    if (Status removed = remove_tree(chunks_dir); !removed) return removed;
  }
  return make_directories(chunks_dir);
}

Status retire_chunk_folder(const fs::path& chunks_dir, StateFilePools* pools) {
  // Its meta.json and chunk records go to the pool, so that the next transfer's state files
  // need no new inodes: on a file system without a journal, every inode freed makes each later
  // allocation in its group step over it for a while. One pass over the folder: the chunk
  // records to the pool, everything else removed.
  const fs::path parts_dir = chunks_dir.parent_path();
  // meta.json first: the next transfer's meta.json takes the first file of the pool.
  (void)recycle_state_file(parts_dir, chunks_dir / "meta.json", pools);
  bool emptied = false;
  if (DIR* listing = ::opendir(chunks_dir.c_str())) {
    emptied = true;
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      const bool gone = is_chunk_record_name(name) ? recycle_state_file(parts_dir, chunks_dir / entry->d_name, pools)
                                                 : ::unlinkat(fd, entry->d_name, 0) == 0;
      if (!gone) emptied = false;
    }
    ::closedir(listing);
  }
  if (emptied) {
    const fs::path spare = chunks_dir.parent_path() / std::string(kSpareChunkFolder);
    if (::renameat2(AT_FDCWD, chunks_dir.c_str(), AT_FDCWD, spare.c_str(), RENAME_NOREPLACE) == 0) return {};
  }
  return remove_tree(chunks_dir);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Err(error_to_string(errno));
  if (::fsync(fd.get()) != 0) return Err(error_to_string(errno));
  return {};
}

Result<TempFile> create_temp_file(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::uint64_t stamp = now_millis();
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    fs::path path = dir / (std::string(prefix) + to_decimal(stamp) + std::string(suffix));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return TempFile{std::move(fd), std::move(path)};
    if (errno != EEXIST) return Err(error_to_string(errno));
  }
  return Err(error_to_string(EEXIST));
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return Err(error_to_string(errno));
  // The file system does not offer the flag: a hard link is just as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return Err(error_to_string(errno));
  }
  ::unlink(from.c_str());
  return true;
}

namespace {

// Writes `content` to a fresh temporary file beside `target` and gives its path.
Result<fs::path> write_temp_beside(const fs::path& target, const fs::path& parts_dir, std::string_view content,
                                   bool flush, StateFilePools* pools) {
  auto temp = recycled_or_new_temp(target.parent_path(), parts_dir, target.filename().string() + ".", ".tmp", pools);
  if (!temp) return Err(temp.error());
  Status written = write_all(temp->fd.get(), content);
  if (written && ::ftruncate(temp->fd.get(), static_cast<off_t>(content.size())) != 0) {
    written = Err(error_to_string(errno));
  }
  if (written && flush && ::fdatasync(temp->fd.get()) != 0) written = Err(error_to_string(errno));
  if (!written) {
    ::unlink(temp->path.c_str());
    return Err(written.error());
  }
  return std::move(temp->path);
}

}  // namespace

Status write_transfer_meta(const fs::path& meta_path, IncomingTransferMeta meta, StateFilePools* pools) {
  struct stat info {};
  if (::lstat(meta_path.c_str(), &info) == 0) return {};
  meta.created_at = now_millis();
  meta.updated_at = meta.created_at;
  const std::string content = dump_json(meta.to_json());
  const fs::path parts_dir = meta_path.parent_path().parent_path();
  auto temp = write_temp_beside(meta_path, parts_dir, content, false, pools);
  if (!temp && temp.error() == error_to_string(ENOENT)) {
    // The folder is missing (a chunk's own steps make it first): made, then tried again.
    if (Status made = make_directories(meta_path.parent_path()); !made) return made;
    temp = write_temp_beside(meta_path, parts_dir, content, false, pools);
  }
  if (!temp) return Err(temp.error());
  auto renamed = rename_no_replace(*temp, meta_path);
  // Another first chunk wrote it meanwhile: its meta.json stands.
  if (!renamed || !*renamed) ::unlink(temp->c_str());
  if (!renamed) return Err(renamed.error());
  return {};
}

Status write_done_record(const fs::path& done_path, const TransferDoneRecord& record, StateFilePools* pools) {
  auto temp = write_temp_beside(done_path, done_path.parent_path(), dump_json(record.to_json()), false, pools);
  if (!temp) return Err(temp.error());
  if (::rename(temp->c_str(), done_path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp->c_str());
    return Err(error_to_string(error));
  }
  return {};
}

Status write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::uint64_t> hash_file_range(int fd, std::uint64_t offset, std::uint64_t length, crypto::Sha256& into) {
  constexpr std::size_t kPiece = 256 * 1024;
  PooledBuffer buffer = chunk_buffer_pool().acquire(kPiece);
  std::uint64_t at = 0;
  while (at < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kPiece));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(error_to_string(errno));
    if (n == 0) break;
    into.update(crypto::ByteView(buffer.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  return at;
}

fs::path chunk_file_path(const fs::path& chunks_dir, std::uint64_t index) {
  return chunks_dir / (to_decimal(index) + ".chunk");
}

fs::path received_data_path(const fs::path& chunks_dir) { return chunks_dir / std::string(kReceivedDataName); }

Status write_chunk_record(const fs::path& chunks_dir, std::uint64_t index, std::string_view sha256_hex,
                          StateFilePools* pools) {
  // Written in one call: a process killed during it leaves a record the reader refuses, whose
  // chunk is then posted again.
  const fs::path path = chunk_file_path(chunks_dir, index);
  const fs::path claim = chunks_dir / (to_decimal(index) + "." + to_decimal(now_millis()) + ".tmp");
  if (claim_recycled(chunks_dir.parent_path(), claim, pools)) {
    // A file of the pool, written under a temporary name and then put in place whole.
    UniqueFd fd(::open(claim.c_str(), O_WRONLY | O_CLOEXEC));
    Status written = fd.valid() ? write_all(fd.get(), sha256_hex) : Status(Err(error_to_string(errno)));
    if (written && ::ftruncate(fd.get(), static_cast<off_t>(sha256_hex.size())) != 0) written = Err(error_to_string(errno));
    if (written && ::rename(claim.c_str(), path.c_str()) != 0) written = Err(error_to_string(errno));
    if (written) return written;
    ::unlink(claim.c_str());
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Err(error_to_string(errno));
  return write_all(fd.get(), sha256_hex);
}

std::optional<std::string> read_chunk_record(const fs::path& chunks_dir, std::uint64_t index) {
  UniqueFd fd(::open(chunk_file_path(chunks_dir, index).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char text[65];
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), text, sizeof text);
  } while (n < 0 && errno == EINTR);
  if (n != 64) return std::nullopt;
  std::string digest(text, 64);
  if (!is_sha256_hex(digest)) return std::nullopt;
  return digest;
}

std::vector<std::uint64_t> list_received_chunks(const fs::path& chunks_dir) {
  std::vector<std::uint64_t> indices;
  DIR* listing = ::opendir(chunks_dir.c_str());
  if (listing == nullptr) return indices;
  constexpr std::string_view kSuffix = ".chunk";
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
    if (auto index = parse_wire_number(name.substr(0, name.size() - kSuffix.size()))) {
      indices.push_back(*index);
    }
  }
  ::closedir(listing);
  std::sort(indices.begin(), indices.end());
  return indices;
}

}  // namespace velmaren
