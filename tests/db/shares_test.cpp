// Share links and download tokens.
#include "db/shares.h"

#include "db/database.h"
#include "protocol/wire.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class SharesTest : public DbTest {
 public:
  // Inserts a minimal files row named name- plus the id, with both times 1, so shares have a file
  // to join to.
  void add_file(const std::string& id, const std::string& path) {
    exec("INSERT INTO files (id, path, name, created_at, updated_at) VALUES ('" + id + "', '" + path +
         "', 'name-" + id + "', 1, 1)");
  }
};

TEST_F(SharesTest, SharedFileRecordAndFlags) {
  // Values go by position to id, fileId, oneTime, downloadCount, active, requireApproval,
  // createdAt and updatedAt; here oneTime holds 2 and so reads false.
  exec("INSERT INTO shared_files VALUES ('ab23', 'f1', 2, 3, 1, 0, 10, 11)");
  auto share = db::get_shared_file(connection_, "ab23");
  ASSERT_TRUE(share.ok()) << share.error();
  // A flag holding 2 is false: only 1 is true.
  EXPECT_EQ(dump_json(*share),
            R"({"active":true,"createdAt":10,"downloadCount":3,"fileId":"f1","id":"ab23","oneTime":false,)"
            R"("requireApproval":false,"updatedAt":11})");
  // An unknown code is not an error: the read succeeds with a JSON null.
  EXPECT_TRUE(db::get_shared_file(connection_, "zzzz")->is_null());

  // The row reader serves the callers' own queries over all columns.
  auto statement = db::prepare(connection_, "SELECT * FROM shared_files ORDER BY created_at DESC");
  ASSERT_TRUE(statement.ok());
  ASSERT_EQ(sqlite3_step(statement->get()), SQLITE_ROW);
  // read_share_row on the same row gives the same JSON as get_shared_file.
  EXPECT_EQ(*db::read_share_row(statement->get()), *share);
}

// The list keeps only shares whose files row exists and adds that file's name and path. It sorts
// by createdAt, newest first, and uses shareId where the record uses id.
TEST_F(SharesTest, ListJoinsFilesNewestFirstWithUrls) {
  add_file("f1", "/p/one.txt");
  exec("INSERT INTO shared_files VALUES ('aaaa', 'f1', 1, 0, 1, 0, 10, 10)");
  exec("INSERT INTO shared_files VALUES ('bbbb', 'f1', 0, 2, 0, 1, 20, 20)");
  // This share's file has no files row, so it is missing from the list below.
  exec("INSERT INTO shared_files VALUES ('cccc', 'gone', 1, 0, 1, 0, 30, 30)");
  auto list = db::list_shares(connection_, "127.0.0.1", kPeerPort);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(
      dump_json(*list),
      R"([{"active":false,"createdAt":20,"downloadCount":2,"fileName":"name-f1","filePath":"/p/one.txt",)"
      R"("oneTime":false,"requireApproval":true,"shareId":"bbbb","url":"http://127.0.0.1:38888/s/bbbb"},)"
      R"({"active":true,"createdAt":10,"downloadCount":0,"fileName":"name-f1","filePath":"/p/one.txt",)"
      R"("oneTime":true,"requireApproval":false,"shareId":"aaaa","url":"http://127.0.0.1:38888/s/aaaa"}])");
  // The share whose file is gone is still found by its code.
  EXPECT_FALSE(db::get_shared_file(connection_, "cccc")->is_null());
}

// Deleting a share removes it and only its own tokens, so other shares' tokens and the file row
// stay; deleting an unknown code also succeeds.
TEST_F(SharesTest, DeleteShareRemovesItsTokensOnly) {
  add_file("f1", "/p/one.txt");
  exec("INSERT INTO shared_files VALUES ('aaaa', 'f1', 1, 0, 1, 0, 10, 10)");
  ASSERT_TRUE(
      db::save_download_token(connection_, {{"id", "dl_1"}, {"shareId", "aaaa"}, {"expiresAt", 5}}).ok());
  ASSERT_TRUE(
      db::save_download_token(connection_, {{"id", "dl_2"}, {"shareId", "aaaa"}, {"expiresAt", 5}}).ok());
  ASSERT_TRUE(
      db::save_download_token(connection_, {{"id", "dl_3"}, {"shareId", "other"}, {"expiresAt", 5}}).ok());
  ASSERT_TRUE(db::delete_shared_file(connection_, "aaaa").ok());
  ASSERT_TRUE(db::delete_shared_file(connection_, "none").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_files"), "0");
  EXPECT_EQ(column("SELECT id FROM download_tokens"), std::vector<std::string>{"dl_3"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "1");
}

TEST_F(SharesTest, TokenTimesTypesAndReplacement) {
  // Given only createdAt 1000, updatedAt takes the same value, and expiresAt and used default to
  // 0.
  ASSERT_TRUE(
      db::save_download_token(connection_, {{"id", "a"}, {"shareId", "s"}, {"createdAt", 1000}}).ok());
  EXPECT_EQ(
      scalar(
          "SELECT created_at || '|' || updated_at || '|' || expires_at || '|' || used FROM download_tokens"),
      "1000|1000|0|0");
  // A string expiresAt and an integer used are not taken, so both store 0; with no createdAt, both
  // times get one equal value.
  ASSERT_TRUE(db::save_download_token(connection_, {{"id", "b"}, {"expiresAt", "300000"}, {"used", 1}}).ok());
  EXPECT_EQ(scalar("SELECT expires_at || '|' || used || '|' || (created_at = updated_at) FROM "
                   "download_tokens WHERE id = 'b'"),
            "0|0|1");
  // Saving an existing id replaces every field, the times included, with what is given.
  ASSERT_TRUE(db::save_download_token(connection_, {{"id", "a"},
                                                    {"shareId", "t"},
                                                    {"expiresAt", 9},
                                                    {"used", true},
                                                    {"createdAt", 2},
                                                    {"updatedAt", 3}})
                  .ok());
  auto token = db::get_download_token(connection_, "a");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(dump_json(*token),
            R"({"createdAt":2,"expiresAt":9,"id":"a","shareId":"t","updatedAt":3,"used":true})");
  EXPECT_TRUE(db::get_download_token(connection_, "nope")->is_null());

  // Marking an unknown id succeeds and adds no row, so two tokens remain.
  ASSERT_TRUE(db::mark_download_token_used(connection_, "b").ok());
  ASSERT_TRUE(db::mark_download_token_used(connection_, "nope").ok());
  EXPECT_EQ((*db::get_download_token(connection_, "b"))["used"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM download_tokens"), "2");
}

}  // namespace
}  // namespace velmaren::testing
