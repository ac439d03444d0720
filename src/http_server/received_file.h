// Turning a transfer's stored chunks into the received file: the whole-file SHA-256 of the file
// the chunks were written into, the chunks a wrong file is dropped for, and a free name in the
// sender's folder, taken without ever replacing a file that is there.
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

class FreeNameHints;

// The failure text of a received file that ends before its recorded chunks do.
inline constexpr std::string_view kReceivedFileShort = "received file is shorter than its chunks";

// The lower-case hex SHA-256 of the first `file_size` bytes of the open file `fd`, continuing
// after `prefix` (the leading bytes hashed as the chunks arrived, arrival_digest.h): only the
// bytes after it are read. Fails with the read's text, or kReceivedFileShort.
Result<std::string> received_file_digest(int fd, std::uint64_t file_size, std::optional<HashedPrefix> prefix = std::nullopt);

// Checks the bytes of every recorded chunk in the transfer's open file `fd` against the digest
// of its record, and removes the records that do not match (or cannot be read, or name a chunk
// beyond the geometry): those chunks count as missing again, the others stay. Result: the number
// of records removed.
std::uint64_t drop_damaged_chunks(const std::filesystem::path& chunks_dir, int fd, const TransferGeometry& geometry);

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

// Gives `from` a second name, the first free one of that sequence (a hard link, which never
// replaces), and leaves `from` in place. A name of the sequence that already is `from` (linked by
// an earlier call that was stopped before it could finish) is taken again instead of a new one:
// `earlier` says so. Fails with the system's text (a file system without hard links refuses).
struct LinkedName {
  std::filesystem::path path;
  bool earlier = false;
};
// With `hints`, the search starts where the folder's last search left off while nothing else
// changed the folder (see FreeNameHints), and leaves its own hint.
Result<LinkedName> link_to_free_name(const std::filesystem::path& from, const std::filesystem::path& folder,
                                     std::string_view name, std::size_t name_limit, FreeNameHints* hints = nullptr);

}  // namespace velmaren
