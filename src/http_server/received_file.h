// Turning a transfer's stored chunks into the received file: joining them with the whole-file
// SHA-256, and moving the result to a free name in the sender's folder without ever replacing
// a file that is there.
//
// Threading: any thread; the finish route calls these under the transfer's file lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http_server/arrival_digest.h"

namespace velmaren {

// The unit in which chunks are read into memory, hashed and written to the merge file (a few
// are in flight at once). Large enough to keep the disk busy; memory stays a few such blocks
// whatever the file size.
inline constexpr std::size_t kMergeBlockBytes = 8 * 1024 * 1024;

struct MergeResult {
  std::uint64_t bytes = 0;
  std::string sha256;             // lower-case hex of every byte written
  std::uint64_t flush_nanos = 0;  // of that, the final flush to disk
};

// Joins "<i>.chunk" for i in [0, chunk_count) into `merge_path` (created or truncated, its
// folder made), each chunk checked against its expected length ("chunk <i> size mismatch").
// The digest is computed on a thread of its own while the blocks are written; large files are
// written to the disk directly (no page cache) or, where that is refused, pushed to it block by
// block. The file is on disk (fdatasync) when this returns. Memory: six blocks, whatever the
// file size.
// `prefix`, when given, holds the digest of the file's first bytes, computed as the chunks
// arrived (arrival_digest.h): those bytes are joined without hashing them again.
Result<MergeResult> merge_chunks(const std::filesystem::path& chunks_dir,
                                 const std::filesystem::path& merge_path, std::uint64_t file_size,
                                 std::uint64_t chunk_size, std::uint64_t chunk_count,
                                 std::optional<HashedPrefix> prefix = std::nullopt);

// The lower-case hex SHA-256 of the file the chunks make up, continuing from `prefix` (whole
// chunks hashed as they arrived): only the chunks after it are read. A missing chunk or one of
// the wrong length fails as in merge_chunks.
Result<std::string> whole_file_digest(const std::filesystem::path& chunks_dir, std::uint64_t file_size,
                                      std::uint64_t chunk_size, std::uint64_t chunk_count,
                                      std::optional<HashedPrefix> prefix = std::nullopt);

// Joins the chunks of a transfer whose whole-file digest, taken as they arrived, was already
// found right: each chunk file is removed as soon as it is in the merge file. In memory (tmpfs)
// the join then needs room for one chunk beyond the file instead of a second copy of it, and
// fills the pages the chunks just gave back. Every chunk's length is checked before the first
// one is removed; a failure after that leaves the chunks not yet joined, and the sender posts
// the others again. A file of one chunk becomes the merge file by a rename, not a copy.
// Result: the bytes written (the file size).
Result<std::uint64_t> join_verified_chunks(const std::filesystem::path& chunks_dir,
                                           const std::filesystem::path& merge_path, std::uint64_t file_size,
                                           std::uint64_t chunk_size, std::uint64_t chunk_count);

// The name's stem and extension for numbering: "report.pdf" -> ("report", ".pdf"); "notes",
// ".env" -> (whole name, ""); "a." -> ("a", ".").
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts split_file_name(std::string_view name);
// "<stem> (<n>)<extension>"; n = 0 gives the name itself.
std::string numbered_file_name(const NameParts& parts, std::uint64_t n);

// An extension up to this many bytes (its "." included) stays whole when a name is shortened.
inline constexpr std::size_t kKeptExtensionBytes = 16;

// numbered_file_name in at most `limit` bytes, so that a name longer than the file system takes
// is stored rather than refused: the stem is shortened on a UTF-8 character boundary, keeping
// the " (n)" and an extension of at most kKeptExtensionBytes; a longer extension counts as part
// of the stem. A name with no room left for its stem is cut as a whole.
std::string fitted_file_name(const NameParts& parts, std::uint64_t n, std::size_t limit);

// The first of folder/name, folder/"stem (1).ext", folder/"stem (2).ext", ... at which no entry
// exists, each fitted to the longest name the folder's file system takes.
std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name);
// The same with the folder's longest name already known (file_name_limit).
std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view name,
                                       std::size_t name_limit);

// Moves `from` to the first free name of that sequence with a rename that never replaces: a
// name taken between the look-up and the rename moves on to the next one. Gives the new path.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name);
// The same with the folder's longest name already known (file_name_limit).
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& folder, std::string_view name,
                                                std::size_t name_limit);

}  // namespace velmaren
