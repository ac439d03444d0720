/*
 * Tests the embedded web assets: how serve_asset maps a requested path to a stored page, how
 * brotli streams are decoded, how the perfect-hash table places its keys, what the built-in table
 * contains, and how local file paths go into and out of URLs. FixtureTable compresses the given
 * files, builds a perfect hash over their keys and lays the entries out in slot order, the way the
 * build does. serve_asset and find_asset then run against that table.
 */
#include "program/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>

#include "crypto/base64.h"
#include "crypto/sha256.h"
#include "program/asset_table.h"

namespace velmaren {
namespace {

// Compresses at quality 5. The buffer is sized for the worst case; BrotliEncoderCompress then
// rewrites size to the bytes it actually produced, and the string is cut to that length.
std::string brotli(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built the way the build builds the real one, from files given here; `raw_streams`
// are stored as they stand instead of being compressed (corrupt data).
class FixtureTable {
 public:
  // Keys are listed with the compressed files first and the raw streams after them, so keys_ and
  // streams_ share their indices. hash_.slots maps each slot to one of those indices, and entries_
  // is filled in slot order. The table starts with no script hashes.
  FixtureTable(std::vector<std::pair<std::string, std::string>> files,
               std::vector<std::pair<std::string, std::string>> raw_streams = {}) {
    std::vector<std::string> keys;
    for (auto& [key, bytes] : files) {
      keys.push_back(key);
      streams_.push_back(brotli(bytes));
    }
    for (auto& [key, stream] : raw_streams) {
      keys.push_back(key);
      streams_.push_back(stream);
    }
    keys_ = keys;
    auto hash = build_perfect_hash(keys_);
    EXPECT_TRUE(hash.ok());
    hash_ = std::move(hash).value();
    for (const std::size_t index : hash_.slots) entries_.push_back({keys_[index], streams_[index]});
    table_ = {entries_, hash_.hash_key, hash_.displacements, {}};
  }
  const AssetTable& table() const { return table_; }

 private:
  // Owned here, so the entries that table_ is built from stay alive as long as the fixture does.
  std::vector<std::string> keys_;
  std::vector<std::string> streams_;
  PerfectHash hash_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

const std::string kIndex = "<!DOCTYPE html><html><body>main</body></html>";
const std::string kSearch = "<!doctype html><title>search</title>";
// The PNG signature followed by the start of an IHDR chunk: enough for a type to be recognised
// from content.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);
// The start of a RIFF/WAVE header, for the same purpose.
const std::string kWav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);

// Besides ordinary pages, holds names with a space and a plus, a file without an extension, and
// one script stored as a stream that is not brotli.
FixtureTable pages() {
  return FixtureTable({{"/index.html", kIndex},
                       {"/chatSearch.html", kSearch},
                       {"/assets/app-1a2b3c4d.js", "export const x = 1;"},
                       {"/assets/style-1a2b3c4d.css", "body{}"},
                       {"/assets/logo-1a2b3c4d.png", kPng},
                       {"/assets/chime-1a2b3c4d.wav", kWav},
                       {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
                       {"/docs/index.html", "<html><p>docs</p></html>"},
                       {"/notes.txt", "plain"},
                       {"/a b+c.json", "{}"},
                       {"/raw", "no extension"}},
                      {{"/assets/broken-1a2b3c4d.js", "\x1b\xff\xff\xff not brotli"}});
}

// Guards against routes of the pages (which name no file) or decorated URLs reaching the shell
// as failed loads instead of the main document, and against a type taken from the fallback.
TEST(EmbeddedAssets, ServesEachRequestWithTheFallbackRules) {
  // Rules traced by these cases. Anything from the first '?' or '#' on is dropped. The path is
  // percent-decoded, with '+' kept as a plus. One trailing slash is dropped. A name without an
  // extension is also tried with ".html", and a folder is tried with "/index.html". Anything still
  // unmatched, or failing to decode, is served as /index.html typed text/html. Otherwise the type
  // comes from the extension, except that PNG and WAV are known by their leading bytes.
  const FixtureTable fixture = pages();
  struct Case {
    std::string path, body, type, note;
  };
  const Case cases[] = {
      {"/", kIndex, "text/html", "root"},
      {"", kIndex, "text/html", "empty path"},
      {"/settings", kIndex, "text/html", "a page route that names no asset"},
      {"/assets/x.js", kIndex, "text/html", "missing script: sniffed as a document, not typed as a script"},
      {"/chatSearch.html?t=1712345678901", kSearch, "text/html", "query"},
      {"/chatSearch.html#results", kSearch, "text/html", "fragment"},
      {"/chatSearch.html?a=b#c?d", kSearch, "text/html", "query then fragment"},
      {"/chatSearch", kSearch, "text/html", "name without .html"},
      {"/chatSearch.html/", kSearch, "text/html", "one trailing slash dropped"},
      {"/docs", "<html><p>docs</p></html>", "text/html", "folder index"},
      {"/docs/", "<html><p>docs</p></html>", "text/html", "folder index, trailing slash"},
      {"/%63hatSearch%2Ehtml", kSearch, "text/html", "percent-encoded letters and dot"},
      {"/a%20b+c.json", "{}", "application/json", "%20 is a space, + stays a plus"},
      {"/a+b+c.json", kIndex, "text/html", "+ is no space in a path"},
      {"/assets/app-1a2b3c4d.js?v=1#f", "export const x = 1;", "text/javascript", "script with query and fragment"},
      {"/assets/style-1a2b3c4d.css", "body{}", "text/css", "style sheet"},
      {"/assets/logo-1a2b3c4d.png", kPng, "image/png", "PNG by its signature"},
      {"/assets/chime-1a2b3c4d.wav", kWav, "audio/x-wav", "WAV by its signature"},
      {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml", "SVG never sniffed"},
      {"/notes.txt", "plain", "text/plain", "text"},
      {"/raw", "no extension", "text/html", "no extension"},
      {"/assets/broken-1a2b3c4d.js", kIndex, "text/html", "corrupt stream counts as absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note + ": " + c.path);
    auto reply = serve_asset(fixture.table(), c.path);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->mime_type, c.type);
  }
}

// Here /index.html itself is a corrupt stream. Pages that exist are still served, but every
// request that would fall back fails, and the error names the path exactly as requested, query
// included.
TEST(EmbeddedAssets, FailsNamingThePathWhenNotEvenTheMainDocumentDecodes) {
  const FixtureTable fixture({{"/about.html", "<html></html>"}}, {{"/index.html", std::string("\x0b\x02\x80garbage", 10)}});
  EXPECT_TRUE(serve_asset(fixture.table(), "/about.html").ok());
  for (const std::string path : {"/settings", "/", "/assets/x.js?v=2"}) {
    SCOPED_TRACE(path);
    auto reply = serve_asset(fixture.table(), path);
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find(path), std::string::npos) << reply.error();
  }
  const AssetTable empty;
  // A table with no entries has nothing to fall back to, so even "/" fails.
  EXPECT_FALSE(serve_asset(empty, "/").ok());
}

// A decoder that accepts a cut or padded stream would hand a window a partial page.
TEST(EmbeddedAssets, DecodesOnlyWholeStreams) {
  // Each byte gets only the low four bits of an xorshift step, so the data compresses poorly and
  // the stream stays large.
  std::string big(100000, '\0');
  std::uint64_t x = 88172645463325252ULL;  // xorshift: bytes that barely compress
  for (char& c : big) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x % 16);
  }
  const std::string stream = brotli(big);
  ASSERT_GT(stream.size(), 8192u) << "the stream must span several input buffers";
  auto whole = brotli_decompress(stream);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, big);
  // Cut by one byte, one extra byte appended, or empty input: each must fail rather than return
  // part of a page.
  EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() - 1)).ok());
  EXPECT_FALSE(brotli_decompress(stream + "x").ok());
  EXPECT_FALSE(brotli_decompress("").ok());
  std::string flipped = stream;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  auto damaged = brotli_decompress(flipped);
  // A flipped byte in the middle must either fail or at least not return the original bytes.
  EXPECT_TRUE(!damaged.ok() || *damaged != big);
  // An empty file still compresses to a valid stream, which must decode to an empty string.
  auto empty = brotli_decompress(brotli(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

// The index function is part of the table format: with the published key and displacements
// every listed key must land in its own slot.
TEST(EmbeddedAssets, PublishedKeyAndDisplacementsPlaceEachKeyInItsSlot) {
  // This key and these displacements are fixed, together with the 67-slot size and the 65 expected
  // slots listed in the include file. Any change to perfect_hash_slot shows up here as a key
  // landing in a different slot.
  const Displacement displacements[] = {{5, 29}, {0, 5},  {0, 17}, {1, 0},  {10, 55}, {7, 52}, {14, 5},
                                        {0, 3},  {7, 20}, {10, 49}, {0, 26}, {2, 46}, {2, 33}, {0, 47}};
  struct Slot {
    std::string_view key;
    std::size_t slot;
  };
  const Slot slots[] = {
#include "embedded_asset_slots.inc"
  };
  ASSERT_EQ(std::size(slots), 65u);
  for (const Slot& s : slots) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(perfect_hash_slot(0xe207de9eb6020399ULL, displacements, 67, s.key), s.slot);
  }
}

TEST(EmbeddedAssets, BuiltHashGivesEveryKeyItsOwnSlot) {
  // Counts from 1 to 400. Keys use multiples of 31, so "/assets/page-1.js" is never among them and
  // must not be found.
  for (const std::size_t count : {1u, 2u, 5u, 67u, 400u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("/assets/page-" + std::to_string(i * 31) + ".js");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& key : keys) files.emplace_back(key, key + " body");
    const FixtureTable fixture(files);
    ASSERT_EQ(fixture.table().entries.size(), count);
    for (const auto& key : keys) {
      const AssetEntry* entry = find_asset(fixture.table(), key);
      ASSERT_NE(entry, nullptr) << key;
      EXPECT_EQ(entry->key, key);
      EXPECT_EQ(fetch_asset(fixture.table(), key), key + " body");
    }
    EXPECT_EQ(find_asset(fixture.table(), "/assets/page-1.js"), nullptr);
    EXPECT_EQ(find_asset(fixture.table(), ""), nullptr);
  }
  // A duplicate key makes building fail.
  EXPECT_FALSE(build_perfect_hash({"/a", "/b", "/a"}).ok());
  auto first = build_perfect_hash({"/a", "/b", "/c"});
  auto second = build_perfect_hash({"/a", "/b", "/c"});
  ASSERT_TRUE(first.ok() && second.ok());
  // Building twice from the same keys must give the same hash key, so the table does not depend on
  // anything but its input.
  EXPECT_EQ(first->hash_key, second->hash_key) << "the same pages must build the same table";
}

// Every entry of the built-in table must be found at its own address and must decode. Each .js or
// .mjs entry contributes the quoted sha256 of its decoded bytes to the expected hash set.
TEST(EmbeddedAssets, BuiltInTableDecodesAndCarriesEachScriptsHash) {
  const AssetTable& table = embedded_asset_table();
  ASSERT_FALSE(table.entries.empty());
  std::set<std::string> expected_hashes;
  for (std::size_t slot = 0; slot < table.entries.size(); ++slot) {
    const AssetEntry& entry = table.entries[slot];
    SCOPED_TRACE(entry.key);
    EXPECT_TRUE(entry.key.starts_with('/'));
    EXPECT_EQ(find_asset(table, entry.key), &entry);
    auto bytes = fetch_asset(table, entry.key);
    ASSERT_TRUE(bytes.has_value());
    if (entry.key.ends_with(".js") || entry.key.ends_with(".mjs")) {
      expected_hashes.insert("'sha256-" + crypto::base64_encode(crypto::ByteView(crypto::sha256(*bytes))) + "'");
    }
  }
  const std::set<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(hashes, expected_hashes);
  // 7 characters of "sha256-", 44 base64 characters for 32 bytes, and 2 quotes: 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);

  // A page route with a query falls back to the main document, as in the fixture cases.
  auto main = serve_embedded_asset("/settings?t=1");
  ASSERT_TRUE(main.ok()) << main.error();
  EXPECT_EQ(main->mime_type, "text/html");
  EXPECT_EQ(main->body, fetch_asset(table, "/index.html"));
}

// Paths with the characters that end or reshape a URL must come back byte for byte, and only
// absolute paths may come out.
TEST(LocalFileUrls, RoundTripsAbsolutePathsAndRefusesTheRest) {
  // Includes spaces, '?', '#', '%', '+', non-ASCII text, "..", bytes that are not UTF-8, and the
  // root.
  const std::string paths[] = {
      "/home/u/Pictures/a.png", "/tmp/with space/x y.webm", "/tmp/q?a=b#frag.png", "/tmp/100%/50%25.png",
      "/tmp/plus+sign.jpg",     "/tmp/图片/截图 1.png",      "/tmp/../etc/x",         std::string("/tmp/\xff\xfe.bin"),
      "/",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string url = local_file_url_path(path);
    ASSERT_TRUE(url.starts_with(kLocalFilePrefix));
    // After the prefix, the URL must hold no '?', '#', '/' or space, so the whole path is a single
    // encoded segment.
    EXPECT_EQ(url.find_first_of("?#/ ", kLocalFilePrefix.size()), std::string::npos) << url;
    EXPECT_EQ(local_file_path_from_url_path(url), path);
    EXPECT_EQ(local_file_path_from_url_path(url + "?t=5#x"), path);
  }
  struct Refused {
    std::string url, note;
  };
  const Refused refused[] = {
      {"/index.html", "not under the prefix"},
      {"/__local", "prefix without its slash"},
      {"/__local/", "nothing after the prefix"},
      {"/__local/tmp%2Fa.png", "relative path"},
      {"/__local/%2Ftmp%2Fa%00.png", "NUL inside"},
      {"/__localx/%2Ftmp", "other prefix"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.note);
    EXPECT_EQ(local_file_path_from_url_path(r.url), std::nullopt);
  }
  EXPECT_EQ(local_file_path_from_url_path("/__local//tmp/a b.png"), "/tmp/a b.png")
      << "an unencoded path is taken as it stands";
  // The pages' own form: each segment encoded, the slashes between them literal.
  EXPECT_EQ(local_file_path_from_url_path("/__local/home/u/My%20Pictures/a%20b.png?t=1"), "/home/u/My Pictures/a b.png");
  // %25 decodes to '%', %23 to '#' and %3F to '?', and nothing is cut at the decoded characters.
  EXPECT_EQ(local_file_path_from_url_path("/__local/tmp/100%25%231%3F.jpg"), "/tmp/100%#1?.jpg");
}

}  // namespace
}  // namespace velmaren
