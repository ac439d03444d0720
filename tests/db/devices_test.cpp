// Device records: the upsert rules column by column, the reader's shape, and the small updates.
#include "db/devices.h"

#include "db/keys.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class DevicesTest : public DbTest {
 public:
  // Expects exactly one device in the list and returns it; on an empty list it returns a null
  // json, so the caller fails on comparison instead of indexing out of range.
  json only_device() {
    auto list = db::list_devices(connection_);
    EXPECT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->size(), 1u);
    return list->empty() ? json() : (*list)[0];
  }
};

TEST_F(DevicesTest, FullRecordReadsBackInTheRecordShape) {
  const json record = {{"id", "device-1"},   {"name", "Pixel"},   {"remark", "desk"},
                       {"model", "P9"},      {"type", "phone"},   {"platform", "android"},
                       {"status", "online"}, {"ip", "192.0.2.5"}, {"port", 38889},
                       {"lastSeen", 100},    {"battery", 80},     {"accentColor", "#fff"},
                       {"boundAt", 50}};
  ASSERT_TRUE(db::upsert_device(connection_, record).ok());
  json device = only_device();
  // updatedAt is filled by the store at write time, so only its type is checked and it is dropped
  // before the text comparison.
  ASSERT_TRUE(device["updatedAt"].is_number_integer());
  device.erase("updatedAt");
  // Keys come out sorted, and createdAt, which the record did not give, takes boundAt's 50.
  EXPECT_EQ(
      dump_json(device),
      R"({"accentColor":"#fff","battery":80,"boundAt":50,"createdAt":50,"id":"device-1","ip":"192.0.2.5",)"
      R"("lastSeen":100,"model":"P9","name":"Pixel","platform":"android","port":38889,"remark":"desk",)"
      R"("status":"online","type":"phone"})");
}

TEST_F(DevicesTest, UpsertRulesPerColumn) {
  // Baseline row: remark r, model m, battery 5, and created_at 10 taken from boundAt.
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "d"},
                                              {"name", "a"},
                                              {"remark", "r"},
                                              {"model", "m"},
                                              {"battery", 5},
                                              {"accentColor", "c"},
                                              {"boundAt", 10}})
                  .ok());
  struct Case {
    const char* note;
    json record;
    const char* remark;
    const char* model;
    const char* battery;
    const char* created;
  };
  // Remark and model survive a missing or null value; battery and colour do not; created_at
  // never moves once set.
  const Case cases[] = {
      {"missing remark keeps it", {{"id", "d"}, {"name", "b"}}, "r", "m", "NULL", "10"},
      {"null remark keeps it",
       {{"id", "d"}, {"remark", nullptr}, {"model", nullptr}, {"createdAt", 99}},
       "r",
       "m",
       "NULL",
       "10"},
      {"empty remark replaces it",
       {{"id", "d"}, {"remark", ""}, {"model", "m2"}, {"battery", 7}},
       "",
       "m2",
       "7",
       "10"},
  };
  // Every case upserts the same id d, so each one builds on the row left by the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(db::upsert_device(connection_, c.record).ok());
    EXPECT_EQ(scalar("SELECT remark FROM devices"), c.remark);
    EXPECT_EQ(scalar("SELECT model FROM devices"), c.model);
    EXPECT_EQ(scalar("SELECT battery FROM devices"), c.battery);
    EXPECT_EQ(scalar("SELECT created_at FROM devices"), c.created);
  }
  // Repeated upserts of one id never add rows.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices"), "1");
}

TEST_F(DevicesTest, CreatedAtIsFilledOnceWhenZero) {
  // A row made by raw SQL reads created_at 0.
  exec("INSERT INTO devices (id, name) VALUES ('old', 'n')");
  EXPECT_EQ(scalar("SELECT created_at FROM devices"), "0");
  // With boundAt not a number, the explicit createdAt 77 fills the zero.
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "old"}, {"boundAt", "x"}, {"createdAt", 77}}).ok());
  EXPECT_EQ(scalar("SELECT created_at FROM devices"), "77");
  // Once created_at is non-zero, a later boundAt leaves it alone.
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "old"}, {"boundAt", 5}}).ok());
  EXPECT_EQ(scalar("SELECT created_at FROM devices"), "77");
}

TEST_F(DevicesTest, WrongTypesTakeTheDefaults) {
  struct Case {
    const char* note;
    json record;
    const char* id;
    const char* expected;  // name|type|platform|status|ip|port
  };
  // The defaults are type computer, status offline, port 38888 and empty texts. A port is kept
  // only as an integer that fits int64, negatives included, so 3.5, '38889' and 2^64-1 all fall
  // back to 38888.
  const Case cases[] = {
      {"not an object", json::array({1, 2}), "", "|computer||offline||38888"},
      {"fraction port", {{"id", "a"}, {"port", 3.5}}, "a", "|computer||offline||38888"},
      {"string port", {{"id", "b"}, {"port", "38889"}}, "b", "|computer||offline||38888"},
      {"negative port kept", {{"id", "c"}, {"port", -4}}, "c", "|computer||offline||-4"},
      {"unsigned beyond int64",
       {{"id", "e"}, {"port", 18446744073709551615ull}},
       "e",
       "|computer||offline||38888"},
      {"numbers for texts",
       {{"id", "f"}, {"name", 42}, {"type", 1}, {"ip", true}},
       "f",
       "|computer||offline||38888"},
      {"id not a string", {{"id", 7}, {"name", "seven"}}, "", "seven|computer||offline||38888"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(db::upsert_device(connection_, c.record).ok());
    // In SQLite a NULL operand makes the whole concatenation NULL, so each expected text also
    // shows that these columns hold empty text rather than NULL.
    EXPECT_EQ(
        scalar(std::string(
                   "SELECT name || '|' || type || '|' || platform || '|' || status || '|' || ip || '|' || "
                   "port FROM devices WHERE id = '") +
               c.id + "'"),
        c.expected);
  }
}

TEST_F(DevicesTest, MissingLastSeenIsNowAndOrdersTheList) {
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "old"}, {"lastSeen", 1}}).ok());
  // With no lastSeen the current time is stored, which is later than 1 and 2; the list is ordered
  // newest first, so new comes first.
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "new"}}).ok());
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "mid"}, {"lastSeen", 2}}).ok());
  auto list = db::list_devices(connection_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["id"], "new");
  EXPECT_EQ((*list)[1]["id"], "mid");
  EXPECT_EQ((*list)[2]["id"], "old");
}

TEST_F(DevicesTest, UpsertDevicesStopsAtTheFirstError) {
  // The trigger aborts only the insert of id bad, with its own message.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON devices WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  const Status status =
      db::upsert_devices(connection_, std::vector<json>{{{"id", "a"}}, {{"id", "bad"}}, {{"id", "c"}}});
  ASSERT_FALSE(status.ok());
  // The trigger's message is passed back as the error.
  EXPECT_EQ(status.error(), "refused");
  // a stays written and c is never tried, so earlier rows are not rolled back.
  EXPECT_EQ(column("SELECT id FROM devices"), std::vector<std::string>{"a"});
}

TEST_F(DevicesTest, SmallUpdatesTouchOnlyTheirColumns) {
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "d"},
                                              {"name", "n"},
                                              {"status", "online"},
                                              {"ip", "192.0.2.1"},
                                              {"lastSeen", 5},
                                              {"port", 1}})
                  .ok());
  // Sets a marker value so the next calls can be seen to change updated_at.
  exec("UPDATE devices SET updated_at = 1");
  ASSERT_TRUE(db::rename_device(connection_, "d", "renamed").ok());
  ASSERT_TRUE(db::set_device_remark(connection_, "d", "").ok());
  // Renaming and setting an empty remark leave last_seen alone.
  EXPECT_EQ(scalar("SELECT name || '|' || remark || '|' || last_seen FROM devices"), "renamed||5");
  EXPECT_NE(scalar("SELECT updated_at FROM devices"), "1");

  ASSERT_TRUE(db::set_device_status(connection_, "d", "offline").ok());
  EXPECT_EQ(scalar("SELECT status || '|' || ip FROM devices"), "offline|192.0.2.1");
  // A status change also refreshes last_seen, and without an address it keeps the ip.
  EXPECT_NE(scalar("SELECT last_seen FROM devices"), "5");
  ASSERT_TRUE(db::set_device_status(connection_, "d", "online", std::string("192.0.2.9")).ok());
  EXPECT_EQ(scalar("SELECT status || '|' || ip FROM devices"), "online|192.0.2.9");

  exec("UPDATE devices SET last_seen = 5");
  // An address update changes ip and port but neither last_seen nor status.
  ASSERT_TRUE(db::set_device_address(connection_, "d", "192.0.2.7", 40000).ok());
  EXPECT_EQ(scalar("SELECT ip || '|' || port || '|' || last_seen || '|' || status FROM devices"),
            "192.0.2.7|40000|5|online");

  // Ids that are not stored: success, no row made.
  ASSERT_TRUE(db::rename_device(connection_, "ghost", "x").ok());
  ASSERT_TRUE(db::set_device_status(connection_, "ghost", "online").ok());
  ASSERT_TRUE(db::delete_device(connection_, "ghost").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices"), "1");
}

TEST_F(DevicesTest, DeleteRemovesTheKeysOnly) {
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "d"}}).ok());
  ASSERT_TRUE(db::save_device_keys(connection_, "d", "pub", "session").ok());
  // A message tied to the device.
  exec("INSERT INTO messages (id, device_id, created_at, updated_at) VALUES ('m', 'd', 1, 1)");
  ASSERT_TRUE(db::delete_device(connection_, "d").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM devices"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_keys"), "0");
  // Messages stay after their device is deleted.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "1");
}

TEST_F(DevicesTest, OneBadRowFailsTheWholeList) {
  ASSERT_TRUE(db::upsert_device(connection_, {{"id", "good"}}).ok());
  // Raw SQL can store text in battery, and the reader then rejects that row.
  exec("INSERT INTO devices (id, name, battery) VALUES ('bad', 'n', 'full')");
  auto list = db::list_devices(connection_);
  ASSERT_FALSE(list.ok());
  // The error names the column type, index and name, and no partial list is returned.
  EXPECT_EQ(list.error(), "Invalid column type Text at index: 10, name: battery");
  exec("DELETE FROM devices");
  // An empty table lists as an empty array, not as an error.
  EXPECT_EQ(dump_json(*db::list_devices(connection_)), "[]");
}

}  // namespace
}  // namespace velmaren::testing
