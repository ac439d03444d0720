// Message records: the exact JSON they read back as, the save rules, the file join, the listing
// keyed by device, and the update by id.
#include "db/messages.h"

#include "db/records.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class MessagesTest : public DbTest {
 public:
  // Lists the messages of `device`, expects exactly one, and returns it; on an empty list it
  // returns a null JSON instead of indexing, so the caller's own checks fail rather than the test
  // crashing.
  json only(const std::string& device) {
    auto list = db::list_device_messages(connection_, device);
    EXPECT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->size(), 1u);
    return list->empty() ? json() : (*list)[0];
  }
};

// Members the record leaves out read back with their defaults: direction "receive", type "text",
// an empty deviceName and nulls elsewhere. fileMissing is true when no file is joined. Both
// timestamp and updatedAt take createdAt 5. The keys come out in sorted order, so the whole object
// can be compared as one string.
TEST_F(MessagesTest, PlainTextMessageReadsBackExactly) {
  ASSERT_TRUE(
      db::upsert_message(connection_, {{"id", "m1"}, {"deviceId", "d1"}, {"content", "hi"}, {"createdAt", 5}})
          .ok());
  EXPECT_EQ(
      dump_json(only("d1")),
      R"({"autoDestruct":false,"autoDestructAt":null,"autoDestructSeconds":null,"content":"hi","createdAt":5,)"
      R"("deviceId":"d1","deviceName":"","direction":"receive","error":null,"fileId":null,"fileMissing":true,)"
      R"("fileName":null,"filePath":null,"fileSize":null,"fileType":null,"id":"m1","imageHeight":null,)"
      R"("imageWidth":null,"linkMeta":null,"mimeType":null,"sendStatus":null,"timestamp":5,"transferId":null,)"
      R"("transferStatus":null,"type":"text","updatedAt":5,"videoDuration":null,"videoThumbnail":null})");
}

// A record of type "file" with a filePath adds a row to files. The message then points at that
// row's generated id instead of the given fileId "x". The file's size comes from the record's
// `size` member.
TEST_F(MessagesTest, FileMessageRegistersItsPathAndReadsTheJoin) {
  const std::string path = dir_.file("a.mov");
  ASSERT_TRUE(db::upsert_message(connection_, {{"id", "m2"},
                                               {"type", "file"},
                                               {"filePath", path},
                                               {"content", "a.mov"},
                                               {"size", 10},
                                               {"fileId", "x"},
                                               {"deviceId", "d"},
                                               {"createdAt", 1},
                                               {"autoDestruct", true},
                                               {"autoDestructSeconds", 30},
                                               {"linkMeta", {{"title", "t"}}},
                                               {"sendStatus", "sent"}})
                  .ok());
  // The generated id is only known after the save, so it is read back and checked by prefix (rfind
  // at 0 returning 0 means the text starts with "file_").
  const std::string file_id = scalar("SELECT file_id FROM messages");
  EXPECT_EQ(file_id.rfind("file_", 0), 0u);
  EXPECT_EQ(scalar("SELECT name || '|' || size FROM files"), "a.mov|10");
  // The expected text is spliced with the generated file id and the temporary path, the two values
  // that change from run to run; the joined file also gives fileName, fileSize, fileType and the
  // mime type read back here.
  EXPECT_EQ(
      dump_json(only("d")),
      R"({"autoDestruct":true,"autoDestructAt":null,"autoDestructSeconds":30,"content":"a.mov","createdAt":1,)"
      R"("deviceId":"d","deviceName":"","direction":"receive","error":null,"fileId":")" +
          file_id + R"(","fileMissing":false,"fileName":"a.mov","filePath":")" + path +
          R"(","fileSize":10,"fileType":"file","id":"m2","imageHeight":null,"imageWidth":null,)"
          R"("linkMeta":{"title":"t"},"mimeType":"video/quicktime","sendStatus":"sent","timestamp":1,)"
          R"("transferId":null,"transferStatus":null,"type":"file","updatedAt":1,"videoDuration":null,)"
          R"("videoThumbnail":null})");
}

// The type match is case-sensitive: "File" is not "file", so no files row is made and the given
// fileId "x" is stored as it stands.
TEST_F(MessagesTest, OnlyTheExactTypeFileRegisters) {
  ASSERT_TRUE(
      db::upsert_message(connection_, {{"id", "m"}, {"type", "File"}, {"filePath", "/p"}, {"fileId", "x"}})
          .ok());
  EXPECT_EQ(scalar("SELECT file_id FROM messages"), "x");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
}

// Each case saves one record and checks the stored created_at and updated_at. createdAt is used
// only when it is an integer; timestamp stands in only when createdAt is absent; updatedAt
// defaults to the creation time.
TEST_F(MessagesTest, TimesFollowCreatedAtThenTimestamp) {
  struct Case {
    const char* note;
    json record;
    bool now_created;
    const char* created;
    const char* updated;
  };
  // Case "b" traced: createdAt is the string "5", so it is not an integer. Yet timestamp 7 is not
  // used in its place, and the creation time becomes the current clock. Case "d": 3.0 is a
  // floating value, so it counts as no integer either.
  const Case cases[] = {
      {"timestamp alone", {{"id", "a"}, {"timestamp", 7}}, false, "7", "7"},
      {"createdAt not an integer is not replaced",
       {{"id", "b"}, {"createdAt", "5"}, {"timestamp", 7}},
       true,
       "",
       ""},
      {"updatedAt given", {{"id", "c"}, {"createdAt", 3}, {"updatedAt", 9}}, false, "3", "9"},
      {"fraction is missing", {{"id", "d"}, {"createdAt", 3.0}}, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(db::upsert_message(connection_, c.record).ok());
    // The id is taken from the record itself so each case checks only its own row.
    const std::string id = c.record["id"];
    const std::string created = scalar("SELECT created_at FROM messages WHERE id = '" + id + "'");
    const std::string updated = scalar("SELECT updated_at FROM messages WHERE id = '" + id + "'");
    if (c.now_created) {
      // A clock reading in milliseconds is far above every small number the cases supply, so this
      // bound tells "stamped now" apart from any given value.
      EXPECT_GT(std::stoll(created), 1'600'000'000'000LL);
      EXPECT_EQ(updated, created);
    } else {
      EXPECT_EQ(created, c.created);
      EXPECT_EQ(updated, c.updated);
    }
  }
}

// A null linkMeta is written as the JSON text "null". Stored text that fails to parse in full,
// such as an object followed by a trailing word, reads back as null instead of failing the
// listing. parse_link_meta gives nothing for empty text and accepts surrounding spaces.
TEST_F(MessagesTest, LinkMetaIsStoredAsJsonTextAndReadBackTolerantly) {
  ASSERT_TRUE(db::upsert_message(connection_,
                                 {{"id", "a"}, {"deviceId", "d"}, {"linkMeta", nullptr}, {"createdAt", 1}})
                  .ok());
  EXPECT_EQ(scalar("SELECT link_meta FROM messages"), "null");
  exec("UPDATE messages SET link_meta = '{\"a\":1} trailing'");
  EXPECT_TRUE(only("d")["linkMeta"].is_null());
  EXPECT_FALSE(db::parse_link_meta("").has_value());
  EXPECT_EQ(dump_json(*db::parse_link_meta(" [1,2] ")), "[1,2]");
}

// An array and a string are not objects, so each saves a row of pure defaults with the empty id.
// The second save replaces the first, which leaves a single row.
TEST_F(MessagesTest, NonObjectsWriteTheDefaultRow) {
  ASSERT_TRUE(db::upsert_message(connection_, json::array({1})).ok());
  ASSERT_TRUE(db::upsert_message(connection_, json("text")).ok());
  EXPECT_EQ(column("SELECT id || '|' || type || '|' || direction || '|' || auto_destruct FROM messages"),
            std::vector<std::string>{"|text|receive|0"});
}

// An empty table lists as {}. The four messages are saved out of order. The listing groups them
// under their device id, and within each device it orders them by createdAt ascending (b1 at 10
// before b2 at 20). The devices come in key order.
TEST_F(MessagesTest, ListIsAnObjectKeyedByDeviceOldestFirst) {
  EXPECT_EQ(dump_json(*db::list_messages(connection_)), "{}");
  // Each tuple is id, device and createdAt.
  for (auto [id, device, time] :
       {std::tuple{"b2", "b", 20}, {"a1", "a", 30}, {"b1", "b", 10}, {"a0", "a", 5}}) {
    ASSERT_TRUE(
        db::upsert_message(connection_, {{"id", id}, {"deviceId", device}, {"createdAt", time}}).ok());
  }
  auto all = db::list_messages(connection_);
  ASSERT_TRUE(all.ok());
  ASSERT_TRUE(all->is_object());
  std::vector<std::string> seen;
  for (const auto& [device, messages] : all->items()) {
    for (const json& message : messages) seen.push_back(device + ":" + message["id"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:a0", "a:a1", "b:b1", "b:b2"}));
}

// Updating an id that does not exist still reports success and creates no row.
TEST_F(MessagesTest, UpdateMergesAndKeepsUpdatedAt) {
  EXPECT_TRUE(db::update_message(connection_, "ghost", {{"content", "x"}}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "0");

  const std::string path = dir_.file("f.txt");
  ASSERT_TRUE(db::upsert_message(connection_, {{"id", "m"},
                                               {"type", "file"},
                                               {"filePath", path},
                                               {"fileName", "f.txt"},
                                               {"deviceId", "d"},
                                               {"createdAt", 1},
                                               {"updatedAt", 2}})
                  .ok());
  // Marking the file absent makes the later fileMissing false a proof that the update saved the
  // record again and so registered its path anew.
  exec("UPDATE files SET present = 0");
  // The patch is merged into the stored record and the whole record is saved again: sendStatus
  // changes, updatedAt stays at its stored 2, and the absent linkMeta is still written as "null".
  // The second registration of the same path reuses its files row, so the count stays 1.
  ASSERT_TRUE(db::update_message(connection_, "m", {{"sendStatus", "sent"}, {"error", nullptr}}).ok());
  const json message = only("d");
  EXPECT_EQ(message["sendStatus"], "sent");
  EXPECT_EQ(message["updatedAt"], 2);
  EXPECT_EQ(message["fileMissing"], false);  // the save registered the path again
  EXPECT_EQ(scalar("SELECT link_meta FROM messages"), "null");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "1");
}

// With inserts into files refused, the file of message 2 fails to register. The batch still saves
// all three messages, and message 2 keeps a null file_id.
TEST_F(MessagesTest, BatchStopsAtTheFirstRefusalButNotAtAFailedRegistration) {
  exec("CREATE TRIGGER refuse_file BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'no files'); END");
  const std::vector<json> batch = {
      {{"id", "1"}}, {{"id", "2"}, {"type", "file"}, {"filePath", "/x"}}, {{"id", "3"}}};
  ASSERT_TRUE(db::upsert_messages(connection_, batch).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "3");
  EXPECT_EQ(scalar("SELECT IFNULL(file_id, 'NULL') FROM messages WHERE id = '2'"), "NULL");

  exec("DELETE FROM messages");
  // Now the message insert itself is refused for id 2. The batch returns an error at that record
  // and writes no later record, while message 1, saved before it, stays in the table.
  exec(
      "CREATE TRIGGER refuse_two BEFORE INSERT ON messages WHEN NEW.id = '2' BEGIN SELECT RAISE(ABORT, "
      "'no'); END");
  const Status status = db::upsert_messages(connection_, batch);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(column("SELECT id FROM messages"), std::vector<std::string>{"1"});
}

// Deleting an unknown id succeeds; deleting by device removes only that device's rows ("3" of
// "b"), leaving "2" after "1" was deleted.
TEST_F(MessagesTest, DeletesAndBadRows) {
  for (auto [id, device] : {std::pair{"1", "a"}, {"2", "a"}, {"3", "b"}}) {
    ASSERT_TRUE(db::upsert_message(connection_, {{"id", id}, {"deviceId", device}}).ok());
  }
  ASSERT_TRUE(db::delete_message(connection_, "1").ok());
  ASSERT_TRUE(db::delete_message(connection_, "nope").ok());
  ASSERT_TRUE(db::delete_device_messages(connection_, "b").ok());
  EXPECT_EQ(column("SELECT id FROM messages"), std::vector<std::string>{"2"});

  // One bad row fails both listings and the update, which then writes nothing.
  exec("UPDATE messages SET auto_destruct = 'yes'");
  EXPECT_FALSE(db::list_messages(connection_).ok());
  EXPECT_FALSE(db::list_device_messages(connection_, "a").ok());
  EXPECT_FALSE(db::update_message(connection_, "2", {{"content", "x"}}).ok());
  // The content set here is rejected by the text reader, and the error names the column as "name:
  // content".
  exec("UPDATE messages SET auto_destruct = 0, content = CAST(x'c328' AS TEXT)");
  auto invalid = db::list_messages(connection_);
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().find("name: content"), std::string::npos) << invalid.error();
  ASSERT_TRUE(db::clear_messages(connection_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "0");
}

// The merge is shallow: nested object "b" is replaced whole, so its "y" is lost. A null value is
// stored, not removed. A patch that is not an object changes nothing, and a target that is not an
// object is left as it is.
TEST(MergeJsonObject, ShallowAndOnlyBetweenObjects) {
  json record = {{"a", 1}, {"b", {{"x", 1}, {"y", 2}}}, {"c", "keep"}};
  db::merge_json_object(record, {{"a", nullptr}, {"b", {{"x", 5}}}, {"d", true}});
  EXPECT_EQ(dump_json(record), R"({"a":null,"b":{"x":5},"c":"keep","d":true})");
  db::merge_json_object(record, json::array({1}));
  EXPECT_EQ(dump_json(record), R"({"a":null,"b":{"x":5},"c":"keep","d":true})");
  json not_object = 3;
  db::merge_json_object(not_object, {{"a", 1}});
  EXPECT_EQ(not_object, 3);
}

}  // namespace
}  // namespace velmaren::testing
