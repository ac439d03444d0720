// The table of pages built into the executable: every file of the built page folder as one
// brotli stream, keyed by its URL path ("/index.html", "/assets/index-1a2b3c4d.js"), placed by a
// perfect hash so that a lookup is one SipHash, one displacement read and one key comparison.
// The build writes the table (tools/asset_table_gen) as constant data; nothing is decompressed
// in advance or cached. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace velmaren {

struct AssetEntry {
  std::string_view key;   // URL path, always beginning with "/"
  std::string_view data;  // one complete brotli stream of the file's bytes
};

using Displacement = std::pair<std::uint32_t, std::uint32_t>;  // (d1, d2)

struct AssetTable {
  std::span<const AssetEntry> entries;  // in slot order
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  // "'sha256-<base64>'" of each script asset's bytes, for a content-security policy.
  std::span<const std::string_view> script_hashes;
};

// The slot of `key` among `slot_count` slots: the 128-bit SipHash-1-3 of the key's bytes under
// the key (0, hash_key); g, f1 and f2 from its halves; (d1, d2) = displacements[g mod count];
// (d2 + f1 * d1 + f2) mod 2^32 mod slot_count. Needs at least one displacement and one slot.
std::size_t perfect_hash_slot(std::uint64_t hash_key, std::span<const Displacement> displacements,
                              std::size_t slot_count, std::string_view key);

// The entry of `key`, or nothing when the entry in its slot has another key.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The decompressed bytes of `key`; nothing when it is absent or its stream does not decode.
std::optional<std::string> fetch_asset(const AssetTable& table, std::string_view key);

// One brotli stream decoded whole, with 4,096-byte buffers; an error when it is corrupt,
// truncated or followed by extra bytes.
Result<std::string> brotli_decompress(std::string_view stream);

// Building the table: a hash key and displacements that give each key its own slot (slot i of
// the result holds keys[slots[i]]). Keys must be distinct. Deterministic for a given key list,
// so the same page folder always builds the same table.
struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slots;  // slots[slot] = index into the key list
};
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

// The table built into this program (written by the build from the page folder).
const AssetTable& embedded_asset_table();

}  // namespace velmaren
