// The "db:" channels over a real database file: good and bad arguments, the poisoned lock, the
// transfer registration steps and the import of the pages' former local storage.
#include "ipc/db_channels.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/ipc/ipc_db_fixture.h"

namespace velmaren::testing {
namespace {

// The fixture supplies call, row_value, run_sql, poison_db, state_ and shell_ over one database
// file.
class DbChannelsTest : public IpcDbTest {};

// One step of kCases: the channel and its arguments, the expected reply, and an optional SQL
// check.
struct ChannelCase {
  const char* channel;
  const char* args;                  // JSON array
  // nullopt skips the reply comparison, used for list reads whose content isn't pinned here.
  std::optional<const char*> reply;  // JSON; nullopt: not compared
  // Only the first column of the first row is compared, as text.
  const char* check_sql;             // a query whose first value is compared, or null
  const char* check_value;
};

// Run in order on one database: each channel with a good argument, then with a missing one and
// one of the wrong type, which must read as the defaults and never fail.
const ChannelCase kCases[] = {
    {"db:kv:set", R"(["theme", "dark"])", "null", "SELECT value FROM settings WHERE key = 'theme'", "dark"},
    {"db:kv:get", R"(["theme"])", R"("dark")", nullptr, nullptr},
    {"db:kv:set", R"(["theme", 5])", "null", "SELECT value FROM settings WHERE key = 'theme'", ""},
    {"db:kv:get", R"(["theme"])", R"("")", nullptr, nullptr},
    {"db:kv:get", R"([])", "null", nullptr, nullptr},
    {"db:kv:get", R"([42])", "null", nullptr, nullptr},
    {"db:kv:set", R"([])", "null", "SELECT value FROM settings WHERE key = ''", ""},
    {"db:kv:delete", R"([{"k": 1}])", "null", "SELECT COUNT(*) FROM settings WHERE key = ''", "0"},
    {"db:kv:delete", R"(["theme"])", "null", "SELECT COUNT(*) FROM settings", "0"},
    {"db:kv:delete", R"([])", "null", "SELECT COUNT(*) FROM settings", "0"},

    {"db:groups:add", R"([{"id": "g1", "name": "Work", "createdAt": 10}])", "null",
     "SELECT name FROM groups WHERE id = 'g1'", "Work"},
    {"db:groups:update", R"(["g1", {"name": "Job"}])", "null", "SELECT name FROM groups WHERE id = 'g1'", "Job"},
    {"db:groups:update", R"(["g1", 7])", "null", "SELECT name FROM groups WHERE id = 'g1'", "Job"},
    {"db:groups:update", R"([])", "null", "SELECT COUNT(*) FROM groups", "1"},
    {"db:groups:getAll", R"([5])", std::nullopt, "SELECT COUNT(*) FROM groups", "1"},
    {"db:groups:delete", R"([3])", "null", "SELECT COUNT(*) FROM groups", "1"},

    {"db:favorites:add", R"([{"id": "f1", "content": "hello", "groupId": "g1", "createdAt": 20}])", "null",
     "SELECT content FROM favorites WHERE id = 'f1'", "hello"},
    {"db:favorites:update", R"(["f1", {"content": "bye"}])", "null", "SELECT content FROM favorites WHERE id = 'f1'",
     "bye"},
    {"db:favorites:update", R"(["f1"])", "null", "SELECT content FROM favorites WHERE id = 'f1'", "bye"},
    {"db:groups:delete", R"(["g1"])", "null", "SELECT group_id FROM favorites WHERE id = 'f1'", ""},
    {"db:favorites:getAll", R"([])", std::nullopt, "SELECT COUNT(*) FROM favorites", "1"},
    {"db:favorites:delete", R"([false])", "null", "SELECT COUNT(*) FROM favorites", "1"},
    {"db:favorites:delete", R"(["f1"])", "null", "SELECT COUNT(*) FROM favorites", "0"},

    {"db:devices:upsert", R"([{"id": "d1", "name": "Phone", "ip": "10.0.0.2", "lastSeen": 5}])", "null",
     "SELECT name FROM devices WHERE id = 'd1'", "Phone"},
    {"db:devices:upsertBatch", R"({"id": "d9"})", "null", "SELECT COUNT(*) FROM devices", "1"},
    {"db:devices:upsertBatch", R"([[{"id": "d2", "name": "Tab"}, {"id": "d3", "name": "Pc"}]])", "null",
     "SELECT COUNT(*) FROM devices", "3"},
    {"db:devices:upsertBatch", R"(["not a list"])", "null", "SELECT COUNT(*) FROM devices", "3"},
    {"db:devices:updateName", R"(["d1", "Pixel"])", "null", "SELECT name FROM devices WHERE id = 'd1'", "Pixel"},
    {"db:devices:updateName", R"(["d1", null])", "null", "SELECT name FROM devices WHERE id = 'd1'", ""},
    {"db:devices:updateStatus", R"(["d1", "online", "10.0.0.9"])", "null", "SELECT ip FROM devices WHERE id = 'd1'",
     "10.0.0.9"},
    {"db:devices:updateStatus", R"(["d1", "offline", 17])", "null",
     "SELECT status || ' ' || ip FROM devices WHERE id = 'd1'", "offline 10.0.0.9"},
    {"db:devices:updateStatus", R"([])", "null", "SELECT COUNT(*) FROM devices", "3"},
    {"db:devices:getAll", R"([])", std::nullopt, nullptr, nullptr},
    {"db:devices:delete", R"([["d2"]])", "null", "SELECT COUNT(*) FROM devices", "3"},
    {"db:devices:delete", R"(["d2"])", "null", "SELECT COUNT(*) FROM devices", "2"},

    {"db:chat:addMessage",
     R"([{"id": "m1", "deviceId": "d1", "content": "hi", "createdAt": 100, "type": "text"}])", "null",
     "SELECT content FROM messages WHERE id = 'm1'", "hi"},
    {"db:chat:addMessages", R"([[{"id": "m2", "deviceId": "d3", "content": "yo", "createdAt": 50}]])", "null",
     "SELECT COUNT(*) FROM messages", "2"},
    {"db:chat:addMessages", R"([{"id": "m9"}])", "null", "SELECT COUNT(*) FROM messages", "2"},
    {"db:chat:updateMessage", R"(["m1", {"content": "hey"}])", "null",
     "SELECT content FROM messages WHERE id = 'm1'", "hey"},
    {"db:chat:updateMessage", R"(["nobody", {"content": "x"}])", "null", "SELECT COUNT(*) FROM messages", "2"},
    {"db:chat:getByDevice", R"([12])", "[]", nullptr, nullptr},
    {"db:chat:deleteMessage", R"([])", "null", "SELECT COUNT(*) FROM messages", "2"},
    {"db:chat:clearDevice", R"(["d3"])", "null", "SELECT COUNT(*) FROM messages", "1"},
    {"db:chat:deleteMessage", R"(["m1"])", "null", "SELECT COUNT(*) FROM messages", "0"},
    {"db:chat:addMessage", R"(["just text"])", "null", nullptr, nullptr},
    {"db:chat:clearAll", R"([1, 2])", "null", "SELECT COUNT(*) FROM messages", "0"},

    {"db:transfers:add", R"([{"id": "t1", "type": "text", "content": "hi", "createdAt": 1}])", "null",
     "SELECT text_id FROM transfers WHERE id = 't1'", "txt_8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4"},
    {"db:transfers:add",
     R"([{"id": "t2", "filePath": "/tmp/none/report.pdf", "name": "report.pdf", "size": 12, "status": "completed", "createdAt": 2}])",
     "null", "SELECT f.name FROM transfers t JOIN files f ON f.id = t.file_id WHERE t.id = 't2'", "report.pdf"},
    {"db:transfers:add", R"([{"id": "t3", "status": "failed", "createdAt": 3}])", "null",
     "SELECT IFNULL(file_id, 'none') || IFNULL(text_id, 'none') FROM transfers WHERE id = 't3'", "nonenone"},
    {"db:transfers:update", R"(["t3", {"status": "pending", "filePath": "/tmp/none/b.bin"}])", "null",
     "SELECT f.path FROM transfers t JOIN files f ON f.id = t.file_id WHERE t.id = 't3'", "/tmp/none/b.bin"},
    {"db:transfers:update", R"([null, null])", "null", "SELECT COUNT(*) FROM transfers", "3"},
    {"db:transfers:getAll", R"([])", std::nullopt, nullptr, nullptr},
    {"db:transfers:clearCompleted", R"([])", "null", "SELECT COUNT(*) FROM transfers", "2"},
    {"db:transfers:delete", R"(["t3"])", "null", "SELECT COUNT(*) FROM transfers", "1"},
    {"db:transfers:clearDevice", R"([])", "null", "SELECT COUNT(*) FROM transfers", "0"},
    {"db:transfers:add", R"([])", "null", "SELECT COUNT(*) FROM transfers", "1"},
    {"db:transfers:clearAll", R"([])", "null", "SELECT COUNT(*) FROM transfers", "0"},
    {"db:transfers:writeBatch", R"([[["db:transfers:add", {"id": "t4", "createdAt": 4}], ["db:transfers:update", "t4", {"status": "failed"}]]])",
     "null", "SELECT status FROM transfers WHERE id = 't4'", "failed"},
    {"db:transfers:writeBatch", R"([{"id": "t5"}])", "null", "SELECT COUNT(*) FROM transfers", "1"},
    {"db:transfers:writeBatch", R"([])", "null", "SELECT COUNT(*) FROM transfers", "1"},
    {"db:transfers:clearAll", R"([])", "null", "SELECT COUNT(*) FROM transfers", "0"},

    {"db:files:update", R"([{"path": "/tmp/none/report.pdf", "width": 640}])", "null",
     "SELECT width FROM files WHERE path = '/tmp/none/report.pdf'", "640"},
    {"db:files:update", R"([])", "null", "SELECT width FROM files WHERE path = '/tmp/none/report.pdf'", "640"},
    {"db:migrate:fromLocalStorage", R"(["not an object"])", "null", "SELECT COUNT(*) FROM settings", "0"},
    {"db:migrate:fromLocalStorage", R"([{"devices": {"x": 1}, "kv": {"a": "1", "b": 2}}])", "null",
     "SELECT group_concat(key || '=' || value) FROM settings", "a=1"},
};

// Cases run in array order on one database, so each check depends on the cases before it; for
// example, the delete with an object key reads as the empty key and removes the row that the
// argumentless set wrote under ''.
TEST_F(DbChannelsTest, EachChannelWithGoodMissingAndMistypedArguments) {
  for (const ChannelCase& c : kCases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.args);
    ipc::IpcReply reply = call(c.channel, json::parse(c.args));
    // Every case, good or malformed, must give an ok reply; a missing or wrongly typed argument
    // reads as a default.
    ASSERT_TRUE(reply.ok()) << reply.error();
    if (c.reply) {
      EXPECT_EQ(*reply, json::parse(*c.reply));
    }
    if (c.check_sql != nullptr) {
      EXPECT_EQ(row_value(c.check_sql), c.check_value);
    }
  }
  // None of these cases may raise a shell event.
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(DbChannelsTest, ListsComeBackAsTheRecordsTheyWere) {
  // Three messages for two devices, added out of time order.
  ASSERT_TRUE(call("db:chat:addMessages", json::parse(R"([[
      {"id": "b1", "deviceId": "dev-b", "content": "later", "createdAt": 200},
      {"id": "a1", "deviceId": "dev-a", "content": "first", "createdAt": 100},
      {"id": "b0", "deviceId": "dev-b", "content": "earlier", "createdAt": 150}]])")).ok());
  ipc::IpcReply all = call("db:chat:getAll");
  ASSERT_TRUE(all.ok()) << all.error();
  // Keyed by device, each list oldest first.
  ASSERT_TRUE(all->is_object()) << all->dump();
  ASSERT_EQ(all->size(), 2u);
  ASSERT_EQ((*all)["dev-b"].size(), 2u);
  // b0 (createdAt 150) comes before b1 (200) although b1 was added first.
  EXPECT_EQ((*all)["dev-b"][0]["id"], "b0");
  EXPECT_EQ((*all)["dev-b"][1]["id"], "b1");
  EXPECT_EQ((*all)["dev-a"][0]["content"], "first");

  ipc::IpcReply one = call("db:chat:getByDevice", json::array({"dev-b"}));
  ASSERT_TRUE(one.ok());
  // The per-device read gives the same list as that device's entry in getAll.
  EXPECT_EQ(*one, (*all)["dev-b"]);

  ASSERT_TRUE(call("db:groups:add", json::parse(R"([{"id": "g1", "name": "A", "createdAt": 1}])")).ok());
  ASSERT_TRUE(call("db:groups:add", json::parse(R"([{"id": "g2", "name": "B", "createdAt": 2}])")).ok());
  ipc::IpcReply groups = call("db:groups:getAll");
  ASSERT_TRUE(groups.ok());
  ASSERT_EQ(groups->size(), 2u);
  // g2, created at 2, precedes g1, created at 1.
  EXPECT_EQ((*groups)[0]["id"], "g2");  // newest first
}

TEST_F(DbChannelsTest, FavoritesAndGroupsKeepThePagesMembersWhole) {
  // The favorite carries members beyond the table's columns (note, color, title, source); they
  // must come back unchanged.
  const json favorite = json::parse(R"({"id": "f1", "type": "text", "content": "pick up", "groupId": "g1",
      "fileId": null, "createdAt": 10, "updatedAt": 10, "note": "by six", "color": "#336699",
      "title": "Errand", "source": {"deviceId": "phone-1", "messageId": "m7"}})");
  const json group = json::parse(R"({"id": "g1", "name": "Home", "color": "#aa0000", "createdAt": 3, "updatedAt": 3})");
  ASSERT_TRUE(call("db:favorites:add", json::array({favorite})).ok());
  ASSERT_TRUE(call("db:groups:add", json::array({group})).ok());
  ipc::IpcReply favorites = call("db:favorites:getAll");
  ASSERT_TRUE(favorites.ok()) << favorites.error();
  // Comparing whole records shows nothing is dropped, renamed or added.
  EXPECT_EQ(*favorites, json::array({favorite}));
  ipc::IpcReply groups = call("db:groups:getAll");
  ASSERT_TRUE(groups.ok()) << groups.error();
  EXPECT_EQ(*groups, json::array({group}));

  // Updating one kept member changes only that member.
  ASSERT_TRUE(call("db:favorites:update", json::parse(R"(["f1", {"color": "#000000"}])")).ok());
  json changed = favorite;
  changed["color"] = "#000000";
  EXPECT_EQ(*call("db:favorites:getAll"), json::array({changed}));

  // A row written without kept members (as every row of an older file) reads as it always did.
  run_sql("INSERT INTO favorites (id, type, content, file_id, group_id, created_at, updated_at) "
          "VALUES ('old', 'text', 'x', NULL, '', 1, 1)");
  ipc::IpcReply all = call("db:favorites:getAll");
  ASSERT_TRUE(all.ok());
  // Such a row comes back without the extra members at all, not with them set to null.
  EXPECT_EQ(all->back(), json::parse(R"({"content":"x","createdAt":1,"fileId":null,"groupId":"","id":"old",
      "type":"text","updatedAt":1})"));
}

TEST_F(DbChannelsTest, DeviceNameSettingAlsoRenamesThisDevice) {
  // The stored value keeps the surrounding spaces, while the live device name is trimmed.
  ASSERT_TRUE(call("db:kv:set", json::array({"deviceName", "  Studio  "})).ok());
  EXPECT_EQ(row_value("SELECT value FROM settings WHERE key = 'deviceName'"), "  Studio  ");
  EXPECT_EQ(*state_->device_name.read(), "Studio");

  ASSERT_TRUE(call("db:kv:delete", json::array({"deviceName"})).ok());
  // Deleting the setting leaves a non-empty name that differs from the deleted one.
  EXPECT_FALSE(state_->device_name.read()->empty());
  EXPECT_NE(*state_->device_name.read(), "Studio");

  // The setting is written although the name's lock then refuses.
  try {
    // The test relies on the guard being destroyed during unwinding while the throw is in flight,
    // which leaves the name's lock poisoned.
    auto name = state_->device_name.write();
    throw std::runtime_error("renamer failed");
  } catch (const std::runtime_error&) {
  }
  ipc::IpcReply refused = call("db:kv:set", json::array({"deviceName", "Later"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kPoisonedLockError);
  // The row holds the new value although the call failed, so the setting is written before the
  // name's lock is taken.
  EXPECT_EQ(row_value("SELECT value FROM settings WHERE key = 'deviceName'"), "Later");
}

TEST_F(DbChannelsTest, PoisonedDatabaseRejectsEveryDbChannelAndWritesNothing) {
  // From here on, the database lock refuses with the same error as a poisoned name lock.
  poison_db();
  for (const ipc::ChannelRow& row : ipc::invoke_channel_table()) {
    if (!row.name.starts_with("db:")) continue;
    SCOPED_TRACE(row.name);
    // One argument list serves every channel: an object with an id and a devices list, plus a
    // string, so writing channels have something to write.
    ipc::IpcReply reply = call(row.name, json::parse(R"([{"id": "x", "devices": [{"id": "d"}]}, "v"])"));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), kPoisonedLockError);
  }
  // Every table except schema_version must stay empty, showing that no channel wrote before the
  // lock refused.
  for (const std::string& table : db::table_names()) {
    if (table == "schema_version") continue;
    EXPECT_EQ(row_value("SELECT COUNT(*) FROM " + table), "0") << table;
  }
}

TEST_F(DbChannelsTest, ImportStopsAtTheSecondTransferAndKeepsWhatCameBefore) {
  // A trigger makes the second transfer's insert fail the way a full or damaged file would.
  run_sql(
      "CREATE TRIGGER refuse_t2 BEFORE INSERT ON transfers WHEN NEW.id = 't2' "
      "BEGIN SELECT RAISE(ABORT, 'disk said no'); END");
  // Devices, transfers, favorites, groups, messages and settings are all given; the expected
  // counts show devices and transfers are written first and the import stops at the first failure.
  const json data = json::parse(R"({
      "devices": [{"id": "d1", "name": "One"}, {"id": "d2", "name": "Two"}],
      "transfers": [{"id": "t1", "createdAt": 1}, {"id": "t2", "createdAt": 2}, {"id": "t3", "createdAt": 3}],
      "favorites": [{"id": "f1", "content": "x"}],
      "groups": [{"id": "g1", "name": "G"}],
      "chatMessages": {"d1": [{"id": "m1", "deviceId": "d1"}]},
      "kv": {"deviceName": "Imported", "theme": "dark"}})");
  ipc::IpcReply reply = call("db:migrate:fromLocalStorage", json::array({data}));
  ASSERT_FALSE(reply.ok());
  // The database's own message is passed through without a prefix.
  EXPECT_EQ(reply.error(), "disk said no");
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM devices"), "2");
  // t1 stays although t2 failed, so earlier writes are not rolled back, and t3 is never tried.
  EXPECT_EQ(row_value("SELECT group_concat(id) FROM transfers"), "t1");
  for (const char* table : {"favorites", "groups", "messages", "settings"}) {
    EXPECT_EQ(row_value(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  // The fixture's name stays because the kv part was never reached.
  EXPECT_EQ(*state_->device_name.read(), "Desk");
}

TEST_F(DbChannelsTest, ImportWritesMessagesAndSettingsInKeyOrderAndRenames) {
  // Each message's own write time orders the rows: the later key must not be written first.
  run_sql("CREATE TABLE write_order (id TEXT)");
  // The trigger logs each message id in insert order.
  run_sql("CREATE TRIGGER note_message AFTER INSERT ON messages BEGIN INSERT INTO write_order VALUES (NEW.id); END");
  // Key "b" comes before "a" in the text; "c" is not a list and is skipped.
  const json data = json::parse(R"({
      "chatMessages": {"b": [{"id": "m2", "deviceId": "b"}], "a": [{"id": "m1", "deviceId": "a"}], "c": "skip"},
      "kv": {"deviceName": "Imported", "z": "last", "n": 3}})");
  ipc::IpcReply reply = call("db:migrate:fromLocalStorage", json::array({data}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  // m1 before m2 shows the keys are processed sorted, not in document order.
  EXPECT_EQ(row_value("SELECT group_concat(id) FROM write_order"), "m1,m2");
  // "n" has a number value and is left out, while the string settings are imported.
  EXPECT_EQ(row_value("SELECT group_concat(key) FROM settings"), "deviceName,z");
  EXPECT_EQ(*state_->device_name.read(), "Imported");
}

// Commits on the state's connection while the hook is set.
int on_commit(void* count) {
  // Counts each commit; returning 0 lets SQLite go ahead with the commit instead of turning it
  // into a rollback.
  ++*static_cast<int*>(count);
  return 0;
}

TEST_F(DbChannelsTest, TransferWritesCommitOncePerCallAndABatchAppliesEachInOrder) {
  int commits = 0;
  {
    auto db = state_->db.lock();
    // The hook is set under the database lock, on the same connection the channels use.
    sqlite3_commit_hook(db->get(), on_commit, &commits);
  }
  // A record with its file row is one commit; so is a batch of many writes.
  ASSERT_TRUE(call("db:transfers:add", json::parse(R"([{"id": "t0", "filePath": "/tmp/none/z.bin", "name": "z.bin", "createdAt": 1}])")).ok());
  // The transfer and its file row go in one transaction.
  EXPECT_EQ(commits, 1);
  run_sql("CREATE TRIGGER refuse_t2 BEFORE INSERT ON transfers WHEN NEW.id = 't2' "
          "BEGIN SELECT RAISE(ABORT, 'disk said no'); END");
  commits = 0;
  // Operation 1, counted from zero, is the add of t2, which the trigger refuses.
  ipc::IpcReply reply = call("db:transfers:writeBatch", json::parse(R"([[
      ["db:transfers:add", {"id": "t1", "filePath": "/tmp/none/a.bin", "name": "a.bin", "status": "pending", "createdAt": 2}],
      ["db:transfers:add", {"id": "t2", "createdAt": 3}],
      ["db:transfers:update", "t1", {"status": "completed", "size": 9}],
      ["db:transfers:delete", "t0"],
      ["db:transfers:clearAll"],
      "not an operation",
      ["db:transfers:add", {"id": "t3", "type": "text", "content": "hi", "status": "completed", "createdAt": 4}]]])"));
  // The whole batch is still one commit despite the failure.
  EXPECT_EQ(commits, 1);
  ASSERT_FALSE(reply.ok());
  // The error names the index of the failing operation ahead of the database's message.
  EXPECT_EQ(reply.error(), "operation 1: disk said no");
  EXPECT_EQ(row_value("SELECT group_concat(id || ':' || status, ',') FROM (SELECT * FROM transfers ORDER BY id)"),
            "t1:completed,t3:completed");
  EXPECT_EQ(row_value("SELECT f.path FROM transfers t JOIN files f ON f.id = t.file_id WHERE t.id = 't1'"), "/tmp/none/a.bin");

  // Too long a list is refused whole, before the database is touched.
  json many = json::array();
  // kMaxTransferBatch + 1 operations, one over the limit.
  for (std::size_t i = 0; i <= ipc::kMaxTransferBatch; ++i) many.push_back(json::array({"db:transfers:delete", "t1"}));
  commits = 0;
  EXPECT_FALSE(call("db:transfers:writeBatch", json::array({many})).ok());
  // No commit and two rows left show the long list was refused before any operation ran.
  EXPECT_EQ(commits, 0);
  EXPECT_EQ(row_value("SELECT COUNT(*) FROM transfers"), "2");
  {
    auto db = state_->db.lock();
    // The hook holds the address of the local commits, so it must be cleared before that variable
    // goes out of scope.
    sqlite3_commit_hook(db->get(), nullptr, nullptr);
  }
}

}  // namespace
}  // namespace velmaren::testing
