// File records: the two registrations, the metadata update, the lookup, and the MIME rule.
#include "db/files.h"

#include <fstream>
#include <set>

#include "crypto/sha256.h"
#include "db/mime_table.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

// Fixture on top of DbTest. Its helpers write real files under dir_ and read one files row back as
// a single pipe-joined string, so a whole record is checked by one comparison.
class FilesTest : public DbTest {
 public:
  // Writes exactly size bytes of 'x'. The ofstream is a temporary, so it is flushed and closed at
  // the end of the statement, before any upsert reads the file.
  std::string make_file(const std::string& name, std::size_t size) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }
  // A NULL mime_type is shown as the text NULL through IFNULL, because in SQLite concatenating a
  // NULL makes the whole result NULL.
  std::string row(const std::string& id) {
    return scalar(
        "SELECT name || '|' || type || '|' || IFNULL(mime_type, 'NULL') || '|' || size || '|' || present "
        "FROM files WHERE id = '" +
        id + "'");
  }
};

// The call passes size 5, but the row holds 42, the byte count make_file wrote. So for a path that
// exists on disk, the stored size is the one read from disk.
TEST_F(FilesTest, UpsertOfAFileOnDisk) {
  const std::string path = make_file("clip.bin", 42);
  auto id = db::upsert_file(connection_, path, std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(id.ok()) << id.error();
  // The id depends only on the path: "file_" plus the hex SHA-256 of the path. Upserting the same
  // path again therefore lands on the same row.
  EXPECT_EQ(*id, "file_" + crypto::sha256_hex(path));
  // 69 is the 5 characters of "file_" plus the 64 hex digits of a SHA-256 digest.
  EXPECT_EQ(id->size(), 69u);
  EXPECT_EQ(row(*id), "clip.bin|file|NULL|42|1");
  // The second upsert passes no size and a video MIME. It returns the same id, switches the type
  // to "video" and keeps the stored 42.
  EXPECT_EQ(*db::upsert_file(connection_, path, std::nullopt, std::string("video/mp4"), std::nullopt), *id);
  EXPECT_EQ(row(*id), "clip.bin|video|video/mp4|42|1");
  // Both calls touched a single row, so the second upsert updated it and did not insert a new one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "1");
}

// The path is never written to disk, so the size argument alone decides size and present. A MIME
// changes the type only when it starts with a lower-case "video/" or "image/". Any other non-empty
// MIME is stored while the type is kept, and an empty MIME changes neither. An empty name is
// stored as given rather than replaced by the path's name.
TEST_F(FilesTest, UpsertOfMissingPathsAndTypeRules) {
  struct Step {
    const char* note;
    std::optional<std::string> name;
    std::optional<std::string> mime;
    std::optional<std::int64_t> size;
    // Same layout as row(): name|type|mime|size|present.
    const char* expected;  // name|type|mime|size|present
  };
  // One path through its life: each step sees what the one before stored.
  const Step steps[] = {
      {"new, no size: absent", std::nullopt, std::nullopt, std::nullopt, "cat.jpg|file|NULL|0|0"},
      {"size given: present", std::nullopt, std::nullopt, 1234, "cat.jpg|file|NULL|1234|1"},
      {"no size keeps the stored one", std::nullopt, std::nullopt, std::nullopt, "cat.jpg|file|NULL|1234|1"},
      {"video prefix", std::nullopt, std::string("video/quicktime"), std::nullopt,
       "cat.jpg|video|video/quicktime|1234|1"},
      {"empty MIME keeps type and MIME", std::nullopt, std::string(""), std::nullopt,
       "cat.jpg|video|video/quicktime|1234|1"},
      {"non-media MIME keeps the type", std::nullopt, std::string("application/pdf"), std::nullopt,
       "cat.jpg|video|application/pdf|1234|1"},
      {"upper case is no prefix", std::nullopt, std::string("IMAGE/PNG"), std::nullopt,
       "cat.jpg|video|IMAGE/PNG|1234|1"},
      {"image prefix", std::nullopt, std::string("image/png"), std::nullopt,
       "cat.jpg|image|image/png|1234|1"},
      {"empty name is stored", std::string(""), std::nullopt, std::nullopt, "|image|image/png|1234|1"},
  };
  const std::string path = dir_.file("Pictures/cat.jpg");
  // Each expected row is the result of every earlier step, so removing or reordering a step
  // changes the expectations after it.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.note);
    // When no size is given, the stored size stays, and present stays 1 once a size has made it 1.
    auto id = db::upsert_file(connection_, path, step.name, step.mime, step.size);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(row(*id), step.expected);
  }
}

// Trailing slashes and "." components are ignored, so "/Users/a/Movies/" gives "Movies". A path
// that ends in "..", the root, the empty path and "." all give the empty name.
TEST_F(FilesTest, NameFromThePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {{"/Users/a/Pictures/cat.jpg", "cat.jpg"},
                        {"/Users/a/Movies/", "Movies"},
                        {"a/./b/.", "b"},
                        {"/a/..", ""},
                        {"/", ""},
                        {"", ""},
                        {"plain", "plain"},
                        {".", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(db::path_file_name(c.path), c.name);
  }
}

// register_file_path on a row that upsert_file made returns the same id. It overwrites the name
// and size and sets present back to 1. It keeps the stored type and MIME even though image/png is
// passed, and it leaves other columns alone.
TEST_F(FilesTest, RegisterRefreshesAnUpsertedRowButKeepsItsType) {
  const std::string path = make_file("a.mov", 3);
  const std::string id =
      *db::upsert_file(connection_, path, std::nullopt, std::string("video/quicktime"), std::nullopt);
  // Marks the row absent and gives it a width, so the checks below can show that registration
  // restores present and keeps width at 640.
  exec("UPDATE files SET present = 0, width = 640");
  auto again = db::register_file_path(connection_, path, "renamed.mov", std::string("image/png"), 0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, id);
  EXPECT_EQ(row(id), "renamed.mov|video|video/quicktime|0|1");
  EXPECT_EQ(scalar("SELECT width FROM files"), "640");
}

// The ids checked here have the form "file_", then digits, then "_" and the process id; they are
// not a hash of the path.
TEST_F(FilesTest, RegisterInTheSameMillisecondGivesDistinctIds) {
  // Many registrations in a tight loop land in the same millisecond; each new path must get
  // its own row instead of a uniqueness failure.
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    auto id = db::register_file_path(connection_, "/nowhere/" + std::to_string(i), "n", 1);
    ASSERT_TRUE(id.ok()) << id.error();
    ids.insert(*id);
    // With pid 4321 the suffix is "_4321", so an id like "file_123_4321" passes the checks below.
    const std::string suffix = "_" + std::to_string(::getpid());
    // rfind with position 0 returns 0 only when the id begins with "file_".
    ASSERT_EQ(id->rfind("file_", 0), 0u);
    ASSERT_EQ(id->substr(id->size() - suffix.size()), suffix);
    // The part between the 5-character prefix and the pid suffix; for "file_123_4321" it is "123".
    // It must be non-empty and all digits.
    const std::string millis = id->substr(5, id->size() - 5 - suffix.size());
    ASSERT_FALSE(millis.empty());
    ASSERT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << *id;
  }
  // The pid suffix is the same for all 200 ids, so 200 distinct ids means the digit part differed
  // on every call.
  EXPECT_EQ(ids.size(), 200u);
  // All 200 rows have type "file" and present 1, even though no /nowhere path exists on disk.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE type = 'file' AND present = 1"), "200");
}

// A patch is matched to its row by its "path" member. A member is applied only when its JSON type
// is right: a boolean for present, an integer for width, height and durationMs, a string for name
// and thumbnailPath. A null member leaves its column unchanged. A patch without a path, or one
// that is not an object, changes nothing and still succeeds.
TEST_F(FilesTest, UpdateMetaTakesOnlyWellTypedValues) {
  const std::string path = "/videos/v.mp4";
  // The id is taken from the registration so every step can read the same row back.
  const std::string id = *db::register_file_path(connection_, path, "v.mp4", 10);
  struct Step {
    const char* note;
    json patch;
    const char* expected;  // width|height|duration|thumb|present|name
  };
  const Step steps[] = {
      {"width and height",
       {{"path", path}, {"width", 1920}, {"height", 1080}},
       "1920|1080|NULL|NULL|1|v.mp4"},
      {"present false", {{"path", path}, {"present", false}}, "1920|1080|NULL|NULL|0|v.mp4"},
      {"0 is not a boolean, 1.0 not an integer",
       {{"path", path}, {"present", 1}, {"width", 1280.0}},
       "1920|1080|NULL|NULL|0|v.mp4"},
      {"null keeps",
       {{"path", path}, {"name", nullptr}, {"durationMs", 5000}, {"thumbnailPath", "/t.png"}},
       "1920|1080|5000|/t.png|0|v.mp4"},
      {"no path touches nothing", {{"width", 1}}, "1920|1080|5000|/t.png|0|v.mp4"},
      {"not an object", json::array(), "1920|1080|5000|/t.png|0|v.mp4"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.note);
    // Every step, including those that change nothing, must report success.
    ASSERT_TRUE(db::update_file_meta(connection_, step.patch).ok());
    EXPECT_EQ(scalar("SELECT IFNULL(width, 'NULL') || '|' || IFNULL(height, 'NULL') || '|' || "
                     "IFNULL(duration_ms, 'NULL') || '|' || IFNULL(thumbnail_path, 'NULL') || '|' || present "
                     "|| '|' || "
                     "name FROM files WHERE id = '" +
                     id + "'"),
              step.expected);
  }
}

// An unknown id gives a successful JSON null rather than an error.
TEST_F(FilesTest, GetFileGivesTheRecordOrNull) {
  EXPECT_TRUE(db::get_file(connection_, "file_none")->is_null());
  // Positional insert in table column order: id, path, name, type, mime, size 7, width 2, height
  // 3, duration, thumbnail, present 0, created 10 and updated 11.
  exec("INSERT INTO files VALUES ('f1', '/p/a.png', 'a.png', 'image', NULL, 7, 2, 3, NULL, NULL, 0, 10, 11)");
  auto record = db::get_file(connection_, "f1");
  ASSERT_TRUE(record.ok()) << record.error();
  // Columns appear under camelCase keys. SQL NULLs read as JSON null, and present 0 reads as
  // false.
  EXPECT_EQ(
      dump_json(*record),
      R"({"createdAt":10,"durationMs":null,"height":3,"id":"f1","mimeType":null,"name":"a.png",)"
      R"("path":"/p/a.png","present":false,"size":7,"thumbnailPath":null,"type":"image","updatedAt":11,"width":2})");
  // Text in the integer size column makes the read fail instead of being converted.
  exec("UPDATE files SET size = 'big'");
  EXPECT_FALSE(db::get_file(connection_, "f1").ok());
}

// A stored type, even an empty one, wins over the name. Otherwise the text after the last dot of
// the name is looked up without regard to case, so "IMG_0001.JPG" gives image/jpeg.
// "archive.tar.gz" is resolved by "gz" alone. A name with no dot, a leading dot only, a trailing
// dot or slash, "..", or no name at all gives no type.
TEST(MimeType, ResolvesStoredTypesThenExtensions) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"application/octet-stream", "a.png", "application/octet-stream"},
      {"", "a.png", ""},
      {std::nullopt, "IMG_0001.JPG", "image/jpeg"},
      {std::nullopt, "README", std::nullopt},
      {std::nullopt, ".bashrc", std::nullopt},
      {std::nullopt, "name.", std::nullopt},
      {std::nullopt, "..", std::nullopt},
      {std::nullopt, "dir/song.m4a", "audio/m4a"},
      {std::nullopt, "archive.tar.gz", "application/gzip"},
      {std::nullopt, "/photos/", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(no name)"));
    EXPECT_EQ(db::resolve_mime_type(c.stored, c.name), c.expected);
  }
}

TEST(MimeType, TableHoldsTheRowsThePagesRelyOn) {
  const std::pair<const char*, const char*> rows[] = {{"jpg", "image/jpeg"},
                                                      {"jpeg", "image/jpeg"},
                                                      {"png", "image/png"},
                                                      {"heic", "image/heic"},
                                                      {"webp", "image/webp"},
                                                      {"gif", "image/gif"},
                                                      {"mp4", "video/mp4"},
                                                      {"mov", "video/quicktime"},
                                                      {"mkv", "video/x-matroska"},
                                                      {"webm", "video/webm"},
                                                      {"mp3", "audio/mpeg"},
                                                      {"m4a", "audio/m4a"},
                                                      {"wav", "audio/wav"},
                                                      {"flac", "audio/flac"},
                                                      {"txt", "text/plain"},
                                                      {"md", "text/markdown"},
                                                      {"pdf", "application/pdf"},
                                                      {"zip", "application/zip"},
                                                      {"gz", "application/gzip"},
                                                      {"apk", "application/vnd.android.package-archive"},
                                                      {"ipa", "application/x-itunes-ipa"},
                                                      {"dmg", "application/octet-stream"}};
  for (const auto& [extension, type] : rows) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(db::mime_type_for_extension(extension), std::optional<std::string_view>(type));
  }
  // Besides the listed rows, the table must hold more than 1000 entries, and the empty extension
  // must find nothing.
  EXPECT_GT(db::mime_table_size(), 1000u);
  EXPECT_FALSE(db::mime_type_for_extension("").has_value());
}

}  // namespace
}  // namespace velmaren::testing
