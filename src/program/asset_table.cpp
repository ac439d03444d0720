/*
 * Builds and reads a minimal perfect hash over asset keys, and decodes the brotli stream stored
 * for a key. build_perfect_hash rejects duplicates, then tries candidate hash keys in a fixed
 * sequence. For each candidate, try_hash_key groups keys into buckets by g and searches each
 * bucket for a displacement pair that puts all its members into free slots. perfect_hash_slot
 * repeats the same split and formula through key_hashes and slot_of, so builder and reader must
 * stay in step. find_asset confirms the key in that slot, and fetch_asset decodes its stream.
 */
#include "program/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <numeric>

#include "crypto/siphash.h"

namespace velmaren {

namespace {

struct KeyHashes {
  std::uint32_t g, f1, f2;
};

// g picks the bucket and is the upper 32 bits of the low half; f1 is the lower 32 bits of the low
// half, and f2 the lower 32 bits of the high half.
KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
  const crypto::SipHash128 h = crypto::siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

std::size_t slot_of(const KeyHashes& h, const Displacement& d, std::size_t slot_count) {
  // Wrapping 32-bit arithmetic is part of the table's format.
  const std::uint32_t mixed = d.second + h.f1 * d.first + h.f2;
  // Example: f1 = 3, d1 = 2, f2 = 5 and d2 = 1 give 1 + 6 + 5 = 12, which is slot 2 of 10.
  return mixed % slot_count;
}

// Keys per bucket on average; 67 keys make 14 buckets.
constexpr std::size_t kBucketSize = 5;
constexpr std::size_t kBufferSize = 4096;

// A fixed start and a fixed sequence of candidate keys keep the build reproducible.
std::uint64_t next_candidate(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PerfectHash> try_hash_key(std::uint64_t hash_key, const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kBucketSize - 1) / kBucketSize;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (const auto& key : keys) hashes.push_back(key_hashes(hash_key, key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Largest buckets are placed first, while most slots are still free; stable_sort keeps
  // equal-sized buckets in index order, so the outcome is reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash out;
  out.hash_key = hash_key;
  out.displacements.assign(bucket_count, {0, 0});
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  out.slots.assign(n, kFree);
  // try_mark[slot] == attempt when a key of the bucket under trial already took that slot.
  std::vector<std::uint64_t> try_mark(n, 0);
  // attempt is incremented before each trial, so no trial ever matches the zero-filled try_mark,
  // and the marks never need clearing between trials.
  std::uint64_t attempt = 0;
  for (const std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // Both displacement parts range over [0, n), so a bucket gets at most n*n trials before this
    // hash key is given up.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        bool fits = true;
        for (const std::size_t k : members) {
          const std::size_t slot = slot_of(hashes[k], {d1, d2}, n);
          // The try_mark test also rejects a pair under which two members of the same bucket land
          // on one slot.
          if (out.slots[slot] != kFree || try_mark[slot] == attempt) {
            fits = false;
            break;
          }
          try_mark[slot] = attempt;
        }
        if (!fits) continue;
        for (const std::size_t k : members) out.slots[slot_of(hashes[k], {d1, d2}, n)] = k;
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    // One unplaceable bucket discards the whole hash key; build_perfect_hash then tries its next
    // candidate.
    if (!placed) return std::nullopt;
  }
  return out;
}

}  // namespace

std::size_t perfect_hash_slot(std::uint64_t hash_key, std::span<const Displacement> displacements,
                              std::size_t slot_count, std::string_view key) {
  const KeyHashes h = key_hashes(hash_key, key);
  // displacements.size() equals the bucket count used at build time, so g selects the same bucket
  // here as in try_hash_key. A key outside the set still maps to some slot.
  return slot_of(h, displacements[h.g % displacements.size()], slot_count);
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  // These checks keep the modulo in perfect_hash_slot from dividing by zero; the empty table that
  // build_perfect_hash gives for no keys finds nothing.
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  const AssetEntry& entry =
      table.entries[perfect_hash_slot(table.hash_key, table.displacements, table.entries.size(), key)];
  // Turns away keys that were never in the table but hash onto an occupied slot.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> fetch_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(entry->data);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

Result<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return Err("brotli: out of memory");
  std::string out;
  out.reserve(stream.size());
  std::size_t offset = 0;
  std::uint8_t in_buffer[kBufferSize];
  std::uint8_t out_buffer[kBufferSize];
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Refills only when the decoder asked for input; after NEEDS_MORE_OUTPUT, available_in and
    // next_in still point at the unread rest of in_buffer. An empty stream breaks out on the first
    // pass and is reported as truncated.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == stream.size()) break;  // truncated
      available_in = std::min(kBufferSize, stream.size() - offset);
      std::copy_n(stream.data() + offset, available_in, in_buffer);
      offset += available_in;
      next_in = in_buffer;
    }
    std::size_t available_out = kBufferSize;
    std::uint8_t* next_out = out_buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buffer), kBufferSize - available_out);
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_SUCCESS) break;
  }
  // Input left in in_buffer, or never copied, after SUCCESS means bytes follow the stream's end.
  const bool trailing = available_in != 0 || offset != stream.size();
  BrotliDecoderDestroyInstance(decoder);
  if (result == BROTLI_DECODER_RESULT_ERROR) return Err("brotli: corrupt stream");
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return Err("brotli: truncated stream");
  if (trailing) return Err("brotli: bytes after the end of the stream");
  return out;
}

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (keys.empty()) return PerfectHash{};
  // Views are sorted only to find duplicates; the search uses keys in their given order, so slots
  // hold the caller's indices.
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return Err("perfect hash: duplicate key " + std::string(*std::adjacent_find(sorted.begin(), sorted.end())));
  }
  std::uint64_t state = 0x76656c6d6172656eULL;
  for (int round = 0; round < 10000; ++round) {
    if (auto found = try_hash_key(next_candidate(state), keys)) return std::move(*found);
  }
  return Err("perfect hash: no hash key places every key");
}

}  // namespace velmaren
