// Transfer records: the exact JSON they read back as, the derived name, size and path of text
// and file transfers, the time rules, and the deletes.
#include "db/transfers.h"

#include "db/texts_groups.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

// Fixture whose only() helper serves the tests that expect exactly one transfer.
class TransfersTest : public DbTest {
 public:
  json only() {
    auto list = db::list_transfers(connection_);
    EXPECT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->size(), 1u);
    // An empty list gives a JSON null instead of being indexed, so a failed count check does not
    // read past the end.
    return list->empty() ? json() : (*list)[0];
  }
};

TEST_F(TransfersTest, FileTransferReadsBackExactly) {
  // The eleventh value is 1 here and 0 in the gone row of a later test, matching fileMissing false
  // and true.
  exec(
      "INSERT INTO files VALUES ('f1', '/d/photo.png', 'photo.png', 'image', NULL, 99, NULL, NULL, NULL, "
      "NULL, 1, 1, 1)");
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "t1"},
                                              {"fileId", "f1"},
                                              {"status", "completed"},
                                              {"progress", 50},
                                              {"speed", 1.5},
                                              {"deviceId", "d"},
                                              {"deviceName", "Phone"},
                                              {"deviceType", "phone"},
                                              {"createdAt", 10}})
                  .ok());
  // Unset fields come out as defaults: direction send, type file, error and textId null, and
  // timestamp and updatedAt equal to createdAt 10. The name, size, path and fileType come from the
  // files row.
  EXPECT_EQ(dump_json(only()),
            R"({"createdAt":10,"deviceId":"d","deviceName":"Phone","deviceType":"phone","direction":"send",)"
            R"("error":null,"fileId":"f1","fileMissing":false,"filePath":"/d/photo.png","fileType":"image",)"
            R"("id":"t1","mimeType":"image/png","name":"photo.png","progress":50.0,"size":99,"speed":1.5,)"
            R"("status":"completed","textId":null,"timestamp":10,"type":"file","updatedAt":10})");
  // The integer progress 50 is stored as REAL, which is why it reads back as 50.0.
  EXPECT_EQ(scalar("SELECT typeof(progress) FROM transfers"), "real");
}

TEST_F(TransfersTest, TextTransferNamesAndSizes) {
  struct Case {
    const char* note;
    std::string text;
    std::string name;
    std::int64_t size;
  };
  std::string chinese;
  // Each repeated character is three bytes, so 100 of them make 300 bytes.
  for (int i = 0; i < 100; ++i) chinese += "\xE4\xB8\xAD";
  // The name keeps the first 100 characters and adds ... only past 100. Size counts bytes, so 101
  // three-byte characters give 303, and the cut falls between characters, never inside one.
  const Case cases[] = {
      {"100 characters: whole", std::string(100, 'a'), std::string(100, 'a'), 100},
      {"101 characters: cut", std::string(101, 'a'), std::string(100, 'a') + "...", 101},
      {"100 Chinese characters: whole", chinese, chinese, 300},
      {"101 Chinese characters: cut by character", chinese + "\xE4\xB8\xAD", chinese + "...", 303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    exec("DELETE FROM transfers");
    auto text_id = db::ensure_text(connection_, c.text);
    ASSERT_TRUE(text_id.ok());
    // A text transfer takes its name and size from the text, and its filePath is the text itself;
    // in every case it reports fileMissing true and no mimeType.
    ASSERT_TRUE(db::save_transfer(connection_, {{"id", "t"}, {"type", "text"}, {"textId", *text_id}}).ok());
    const json transfer = only();
    EXPECT_EQ(transfer["name"], c.name);
    EXPECT_EQ(transfer["size"], c.size);
    EXPECT_EQ(transfer["filePath"], c.text);
    EXPECT_EQ(transfer["fileMissing"], true);
    EXPECT_TRUE(transfer["mimeType"].is_null());
  }
}

// When a joined row is missing, the derived values fall back: a missing texts or files row gives
// an empty name, size 0 and a null path and types.
TEST_F(TransfersTest, MissingRowsGiveEmptyDerivedValues) {
  const std::string long_name(150, 'n');
  exec("INSERT INTO files VALUES ('gone', '/p/" + long_name + "', '" + long_name +
       "', 'file', NULL, 5, NULL, NULL, NULL, NULL, 0, 1, 1)");
  ASSERT_TRUE(
      db::save_transfer(connection_,
                        {{"id", "text-none"}, {"type", "text"}, {"textId", "txt_missing"}, {"createdAt", 3}})
          .ok());
  ASSERT_TRUE(
      db::save_transfer(connection_, {{"id", "file-none"}, {"fileId", "no-row"}, {"createdAt", 2}}).ok());
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "absent"}, {"fileId", "gone"}, {"createdAt", 1}}).ok());
  auto list = db::list_transfers(connection_);
  ASSERT_TRUE(list.ok());
  // The list is newest first by createdAt, so the times 3, 2 and 1 give this order.
  ASSERT_EQ(list->size(), 3u);
  const json& text_none = (*list)[0];
  EXPECT_EQ(
      dump_json({text_none["name"], text_none["size"], text_none["filePath"], text_none["fileMissing"]}),
      R"(["",0,null,true])");
  const json& file_none = (*list)[1];
  EXPECT_EQ(dump_json({file_none["name"], file_none["size"], file_none["filePath"], file_none["fileType"],
                       file_none["mimeType"], file_none["fileMissing"]}),
            R"(["",0,null,null,null,true])");
  // This files row exists but holds 0 in its eleventh value. Its 150-character name is cut to 100
  // characters plus ..., while filePath keeps the full path.
  const json& absent = (*list)[2];
  EXPECT_EQ(absent["name"], std::string(100, 'n') + "...");
  EXPECT_EQ(absent["filePath"], "/p/" + long_name);
  EXPECT_EQ(absent["fileMissing"], true);
}

// A receipt that ends before its file is stored has no file row: its record still names the file
// and its size after an update, while a record with a file row reads them from the file.
TEST_F(TransfersTest, AReceiptWithoutAFileKeepsItsNameAndSize) {
  // A receipt with no fileId stores its own name and size on the record.
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "in-1"}, {"type", "file"}, {"direction", "receive"},
                                              {"status", "downloading"}, {"name", "holiday.mov"}, {"size", 1073741824},
                                              {"createdAt", 5}})
                  .ok());
  // An update changes only the given fields, so the stored name and size survive it.
  ASSERT_TRUE(db::update_transfer(connection_, "in-1", {{"status", "failed"}, {"error", "磁盘空间不足"}}).ok());
  const json record = only();
  EXPECT_EQ(dump_json({record["name"], record["size"], record["status"], record["fileMissing"]}),
            R"(["holiday.mov",1073741824,"failed",true])");

  exec("INSERT INTO files VALUES ('f9', '/d/a.txt', 'a.txt', 'file', NULL, 7, NULL, NULL, NULL, NULL, 1, 1, 1)");
  // Once fileId points at a files row, the name and size come from that row, a.txt and 7, no
  // longer from the record.
  ASSERT_TRUE(db::update_transfer(connection_, "in-1", {{"fileId", "f9"}, {"status", "completed"}}).ok());
  EXPECT_EQ(dump_json({only()["name"], only()["size"]}), R"(["a.txt",7])");
}

TEST_F(TransfersTest, TimesAndDefaults) {
  // With no createdAt, timestamp 5 is used for it, and updatedAt follows.
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "a"}, {"timestamp", 5}}).ok());
  EXPECT_EQ(scalar("SELECT created_at || '|' || updated_at FROM transfers WHERE id = 'a'"), "5|5");
  // An explicit null createdAt gets a clock value rather than timestamp 5.
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "b"}, {"createdAt", nullptr}, {"timestamp", 5}}).ok());
  EXPECT_GT(std::stoll(scalar("SELECT created_at FROM transfers WHERE id = 'b'")), 1'600'000'000'000LL);
  // Input that is not an object still saves a row with id '' and all defaults. The second save
  // replaces the first, so three rows remain.
  ASSERT_TRUE(db::save_transfer(connection_, json::array()).ok());
  ASSERT_TRUE(db::save_transfer(connection_, json(false)).ok());
  EXPECT_EQ(scalar("SELECT type || '|' || status || '|' || progress || '|' || direction || '|' || device_id "
                   "FROM transfers WHERE id = ''"),
            "file|pending|0.0|send|");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), "3");
}

TEST_F(TransfersTest, NonFiniteStoredFloatsReadAsNull) {
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "t"}, {"createdAt", 1}}).ok());
  // In SQLite, 1e999 and -1e999 overflow to infinities, and those non-finite REAL values read back
  // as null.
  exec("UPDATE transfers SET progress = 1e999, speed = -1e999");
  const json transfer = only();
  EXPECT_TRUE(transfer["progress"].is_null());
  EXPECT_TRUE(transfer["speed"].is_null());
  exec("UPDATE transfers SET progress = 7");  // an integer in a REAL column reads as a float
  EXPECT_TRUE(only()["progress"].is_number_float());
}

// Updating an unknown id succeeds without inserting. A real update leaves created_at and
// updated_at as saved and stores progress 100 as 100.0.
TEST_F(TransfersTest, UpdateKeepsUpdatedAtAndUnknownIdsWriteNothing) {
  ASSERT_TRUE(db::update_transfer(connection_, "ghost", {{"status", "completed"}}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), "0");
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "t"}, {"createdAt", 1}, {"updatedAt", 2}}).ok());
  ASSERT_TRUE(db::update_transfer(connection_, "t", {{"status", "completed"}, {"progress", 100}}).ok());
  EXPECT_EQ(
      scalar("SELECT status || '|' || progress || '|' || created_at || '|' || updated_at FROM transfers"),
      "completed|100.0|1|2");
}

// Only completed and failed count as finished, matched case-sensitively, so pending, cancelled and
// Completed all stay.
TEST_F(TransfersTest, ClearFinishedLeavesTheRest) {
  for (auto [id, status, device] : {std::tuple{"1", "completed", "a"},
                                    {"2", "failed", "a"},
                                    {"3", "pending", "b"},
                                    {"4", "cancelled", "b"},
                                    {"5", "Completed", "c"}}) {
    ASSERT_TRUE(db::save_transfer(connection_, {{"id", id}, {"status", status}, {"deviceId", device}}).ok());
  }
  ASSERT_TRUE(db::clear_finished_transfers(connection_).ok());
  EXPECT_EQ(column("SELECT id FROM transfers ORDER BY id"), (std::vector<std::string>{"3", "4", "5"}));
  // Deleting by device b removes 3 and 4, and deleting an unknown id succeeds.
  ASSERT_TRUE(db::delete_device_transfers(connection_, "b").ok());
  ASSERT_TRUE(db::delete_transfer(connection_, "nope").ok());
  EXPECT_EQ(column("SELECT id FROM transfers"), std::vector<std::string>{"5"});
  ASSERT_TRUE(db::clear_transfers(connection_).ok());
  EXPECT_EQ(dump_json(*db::list_transfers(connection_)), "[]");
}

// A bad value in one joined row fails the whole list, so the good row is not returned either;
// updating the bad row also fails.
TEST_F(TransfersTest, OneBadJoinedColumnFailsTheList) {
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "ok"}, {"createdAt", 2}}).ok());
  // The text 'many' sits where the size goes, and the list reads that column as f_size at result
  // index 20.
  exec("INSERT INTO files VALUES ('f', '/p', 'n', 'file', NULL, 'many', NULL, NULL, NULL, NULL, 1, 1, 1)");
  ASSERT_TRUE(db::save_transfer(connection_, {{"id", "bad"}, {"fileId", "f"}, {"createdAt", 1}}).ok());
  auto list = db::list_transfers(connection_);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "Invalid column type Text at index: 20, name: f_size");
  EXPECT_FALSE(db::update_transfer(connection_, "bad", {{"status", "x"}}).ok());
}

}  // namespace
}  // namespace velmaren::testing
