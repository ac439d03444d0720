/*
 * Checks and places received files: it hashes a finished file, optionally continuing a hash that
 * already covers a prefix, deletes chunk files whose recorded digest no longer matches the data,
 * and picks a free name in a folder as "stem (n).ext" cut to the folder's name-length limit.
 * unique_file_name only probes for a free name; move_to_free_name renames without replacing and
 * keeps numbering when a name is taken in between; link_to_free_name hard-links and recognises an
 * earlier link of the same file, optionally starting from a number remembered in FreeNameHints
 * under its lock.
 */
#include "http_server/received_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/buffer_pool.h"
#include "core/direct_io.h"
#include "core/helpers.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "crypto/sha256.h"
#include "http_server/incoming_transfer.h"
#include "http_server/transfer_storage.h"
#include "http_server/upload_protocol.h"
#include "state/free_name_hints.h"

namespace velmaren {

Result<std::string> received_file_digest(int fd, std::uint64_t file_size, std::optional<HashedPrefix> prefix) {
  std::unique_ptr<crypto::Sha256> hash =
      prefix && prefix->hash ? std::move(prefix->hash) : std::make_unique<crypto::Sha256>();
  // A prefix longer than the file is clamped to the file size. Example: file_size 100 and a
  // 40-byte prefix with its hash hash the 60 bytes from offset 40 into that same hash.
  const std::uint64_t from = prefix ? std::min(prefix->bytes, file_size) : 0;
  const auto hashed = hash_file_range(fd, from, file_size - from, *hash);
  if (!hashed) return Err(hashed.error());
  // Reading fewer bytes than the file size claims fails with kReceivedFileShort rather than giving
  // a digest.
  if (*hashed != file_size - from) return Err(std::string(kReceivedFileShort));
  return hash->finish_hex();
}

std::uint64_t drop_damaged_chunks(const std::filesystem::path& chunks_dir, int fd, const TransferGeometry& g) {
  std::uint64_t dropped = 0;
  for (const std::uint64_t index : list_received_chunks(chunks_dir)) {
    bool sound = false;
    // A chunk is sound only if its index is below chunk_count, its record is readable, and exactly
    // its expected length read at index * chunk_size hashes to the recorded digest; with
    // chunk_count 3, a stray chunk 3 is always deleted.
    if (index < g.chunk_count) {
      if (const auto recorded = read_chunk_record(chunks_dir, index)) {
        crypto::Sha256 hash;
        const std::uint64_t length = expected_chunk_length(index, g.file_size, g.chunk_size, g.chunk_count);
        const auto hashed = hash_file_range(fd, index * g.chunk_size, length, hash);
        sound = hashed && *hashed == length && hash.finish_hex() == *recorded;
      }
    }
    // Only chunk files actually unlinked are counted.
    if (!sound && ::unlink(chunk_file_path(chunks_dir, index).c_str()) == 0) ++dropped;
  }
  return dropped;
}

NameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Examples: ".bashrc" keeps its whole name as stem, "a.tar.gz" splits into "a.tar" and ".gz",
  // and "a." into "a" and ".".
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_file_name(const NameParts& parts, std::uint64_t n) {
  if (n == 0) return parts.stem + parts.extension;
  // Example: {"photo", ".jpg"} with n 2 gives "photo (2).jpg".
  return parts.stem + " (" + to_decimal(n) + ")" + parts.extension;
}

namespace {

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  // lstat, so a dangling symlink also counts as a taken name.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string fitted_file_name(const NameParts& parts, std::uint64_t n, std::size_t limit) {
  std::string whole = numbered_file_name(parts, n);
  if (whole.size() <= limit) return whole;
  const std::string suffix = n == 0 ? std::string() : " (" + to_decimal(n) + ")";
  std::string stem = parts.stem;
  std::string extension = parts.extension;
  // An extension longer than kKeptExtensionBytes is folded into the stem and may be cut with it.
  if (extension.size() > kKeptExtensionBytes) {
    stem += extension;
    extension.clear();
  }
  const std::size_t kept = suffix.size() + extension.size();
  // The stem is cut at a UTF-8 boundary to leave room for the suffix and extension; when nothing
  // of it would remain, the whole name is cut to the limit instead.
  if (kept < limit) {
    const std::string cut = utf8_prefix(stem, limit - kept);
    if (!cut.empty()) return cut + suffix + extension;
  }
  return utf8_prefix(whole, limit);
}

namespace {

// The name's parts for numbering; a stem that is not text numbers as "file".
NameParts numbering_parts(std::string_view name) {
  NameParts parts = split_file_name(name);
  if (!is_valid_utf8(parts.stem)) parts.stem = "file";
  return parts;
}

}  // namespace

std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name) {
  return unique_file_name(folder, name, file_name_limit(folder));
}

std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name,
                                       std::size_t limit) {
  // The first try uses the name as split, even a stem that is not valid UTF-8; only the numbered
  // tries use numbering_parts.
  const std::filesystem::path first = folder / fitted_file_name(split_file_name(name), 0, limit);
  if (!entry_exists(first)) return first;
  const NameParts parts = numbering_parts(name);
  // Probes 1, 2, 3 and so on with no upper bound until a name is free.
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = folder / fitted_file_name(parts, n, limit);
    if (!entry_exists(candidate)) return candidate;
  }
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name) {
  return move_to_free_name(from, folder, name, file_name_limit(folder));
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name,
                                                std::size_t limit) {
  const NameParts parts = numbering_parts(name);
  std::filesystem::path target = unique_file_name(folder, name, limit);
  for (std::uint64_t n = 1;; ++n) {
    auto moved = rename_no_replace(from, target);
    // An Err from the rename is returned; a false result means the target already existed.
    if (!moved) return Err(moved.error());
    if (*moved) return target;
    // Taken since the look-up: go on along the same numbering.
    target = folder / fitted_file_name(parts, n, limit);
  }
}

Result<LinkedName> link_to_free_name(const std::filesystem::path& from, const std::filesystem::path& folder,
                                     std::string_view name, std::size_t limit, FreeNameHints* hints) {
  struct stat source {};
  // The source's device and inode identify an earlier link of the same file below.
  if (::stat(from.c_str(), &source) != 0) return Err(error_to_string(errno));
  const NameParts first = split_file_name(name);
  const NameParts parts = numbering_parts(name);
  std::unique_lock<std::mutex> held;
  const std::string folder_path = folder.string();
  const std::string key(name);
  std::uint64_t n = 0;
  if (hints != nullptr) {
    // The hints lock is held through the whole search; if the folder cannot be stat'd the hints
    // are not used and the search starts at 0.
    held = hints->lock();
    struct stat state {};
    if (::stat(folder.c_str(), &state) == 0) {
      n = hints->start(folder_path, state, key);
    } else {
      hints = nullptr;
    }
  }
  // Everything below `n` is taken; the name found is noted for the next search of this name.
  const auto found = [&](std::filesystem::path target, bool earlier) -> Result<LinkedName> {
    struct stat state {};
    if (hints != nullptr && ::stat(folder.c_str(), &state) == 0) hints->stored(folder_path, state, key, n);
    return LinkedName{std::move(target), earlier};
  };
  for (;; ++n) {
    std::filesystem::path target = folder / fitted_file_name(n == 0 ? first : parts, n, limit);
    if (::link(from.c_str(), target.c_str()) == 0) return found(std::move(target), false);
    // Any failure other than an existing name is returned as an error.
    if (errno != EEXIST) return Err(error_to_string(errno));
    struct stat taken {};
    // An existing entry that is the same inode on the same device is an earlier link of this file
    // and is reported with earlier set to true.
    if (::lstat(target.c_str(), &taken) == 0 && taken.st_dev == source.st_dev && taken.st_ino == source.st_ino) {
      return found(std::move(target), true);
    }
  }
}

}  // namespace velmaren
