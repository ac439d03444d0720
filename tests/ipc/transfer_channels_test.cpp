/*
 * Tests the transfer channel helpers against an AppFixture. Pause and resume keep a set of paused
 * transfer ids in the app state. A device id is looked up by IP address, first in a JSON snapshot
 * and then in the devices table. Further tests cover the copy of the known-device list and the
 * small helpers that shape replies for the pages. The fixture's wrappers hold the database guard
 * only for the span of one call.
 */
#include "ipc/transfer_channels.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "db/devices.h"
#include "ipc/reply_helpers.h"
#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

using testing::AppFixture;

class TransferChannelsTest : public ::testing::Test {
 protected:
  // fixture_ is declared before caller_, so it exists when caller_ is built from its app.
  TransferChannelsTest() : caller_{fixture_.app(), "main"} {}

  IpcReply pause(json args) { return pause_transfer_channel(caller_, fixture_.state(), args); }
  IpcReply resume(json args) { return resume_transfer_channel(caller_, fixture_.state(), args); }
  bool paused(const std::string& id) { return is_transfer_paused(fixture_.state().transfers, id); }
  std::size_t paused_count() { return fixture_.state().transfers.paused_transfers.size(); }

  void store_device(const std::string& id, const std::string& ip) {
    auto db = fixture_.state().db.lock();
    ASSERT_TRUE(db::upsert_device(*db, {{"id", id}, {"name", id}, {"type", "phone"}, {"platform", "android"},
                                        {"status", "online"}, {"ip", ip}, {"port", 38888}, {"lastSeen", 1}})
                    .ok());
  }
  std::string find(const json& snapshot, const std::string& ip) {
    auto db = fixture_.state().db.lock();
    return find_device_id_by_ip(*db, snapshot, ip);
  }

  AppFixture fixture_;
  IpcCaller caller_;
};

TEST_F(TransferChannelsTest, PauseAndResumeChangeOnlyTheNamedTransfer) {
  const json success = {{"success", true}};
  EXPECT_EQ(*pause(json::array({"t1"})), success);
  // A second pause of the same id leaves a single entry.
  EXPECT_EQ(*pause(json::array({"t1"})), success);
  EXPECT_TRUE(paused("t1"));
  EXPECT_EQ(paused_count(), 1u);
  EXPECT_EQ(*resume(json::array({"t1"})), success);
  EXPECT_FALSE(paused("t1"));

  // Ids that are no text, empty or unknown change nothing and answer the same.
  ASSERT_TRUE(pause(json::array({"t2"})).ok());
  // Empty args, an empty id, a number or an object are not a usable id. Both channels still reply
  // with success, and t2 stays the only paused entry.
  for (json args : {json::array(), json::array({""}), json::array({7}), json::array({{{"id", "t2"}}})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(*pause(args), success);
    EXPECT_EQ(*resume(args), success);
    EXPECT_TRUE(paused("t2"));
    EXPECT_EQ(paused_count(), 1u);
  }
  EXPECT_EQ(*resume(json::array({"unknown"})), success);
  EXPECT_TRUE(paused("t2"));
  EXPECT_EQ(paused_count(), 1u);
  EXPECT_TRUE(fixture_.shell().events().empty());
}

TEST_F(TransferChannelsTest, DeviceIsFoundByAddressWithOrWithoutTheMappedPrefix) {
  store_device("stored-mapped", "::ffff:192.168.1.5");
  store_device("stored-plain", "192.168.1.9");
  // Entries need a text id and a text ip. Id 17, the numeric ip and the plain string are passed
  // over, so snap-later answers for 10.0.0.2.
  const json snapshot = json::array({
      {{"id", 17}, {"ip", "10.0.0.2"}},              // matching ip, but no text id: skipped
      {{"id", "snap-later"}, {"ip", "10.0.0.2"}},
      {{"id", "snap-mapped"}, {"ip", "::ffff:10.0.0.3"}},
      {{"id", "snap-numeric-ip"}, {"ip", 10}},
      "not an object",
      {{"id", "snap-shadow"}, {"ip", "192.168.1.9"}},  // the snapshot comes before the database
  });
  struct Case {
    const char* ip;
    json snapshot;
    const char* id;
  };
  // The ::ffff: prefix is stripped on both the asked and the stored side, and the snapshot wins
  // over the table. Only whole addresses match. A snapshot that is not an array is ignored while
  // the table is still searched.
  const Case cases[] = {
      {"192.168.1.5", json::array(), "stored-mapped"},
      {"::ffff:192.168.1.9", json::array(), "stored-plain"},
      {"::ffff:192.168.1.5", json::array(), "stored-mapped"},
      {"10.0.0.2", snapshot, "snap-later"},
      {"::ffff:10.0.0.2", snapshot, "snap-later"},
      {"10.0.0.3", snapshot, "snap-mapped"},
      {"192.168.1.9", snapshot, "snap-shadow"},
      {"192.168.1.5", snapshot, "stored-mapped"},
      {"192.168.1.50", snapshot, ""},
      {"192.168.1.", json::array(), ""},
      {"", json::array(), ""},
      {"192.168.1.5", json::object(), "stored-mapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(find(c.snapshot, c.ip), c.id);
  }
}

TEST_F(TransferChannelsTest, ADatabaseErrorCountsAsNoMatch) {
  store_device("stored", "192.168.1.5");
  {
    auto db = fixture_.state().db.lock();
    // With the table renamed the database lookup fails. That reads as no match, yet a snapshot
    // entry still answers.
    ASSERT_EQ(sqlite3_exec(db->get(), "ALTER TABLE devices RENAME TO devices_gone", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  EXPECT_EQ(find(json::array(), "192.168.1.5"), "");
  EXPECT_EQ(find(json::array({{{"id", "snap"}, {"ip", "192.168.1.5"}}}), "192.168.1.5"), "snap");
}

TEST_F(TransferChannelsTest, SnapshotCopiesKnownDevicesAndIsEmptyWhenPoisoned) {
  fixture_.state().known_devices.lock()->push_back({{"id", "d1"}, {"ip", "10.0.0.1"}});
  EXPECT_EQ(snapshot_known_devices(fixture_.state()), json::array({{{"id", "d1"}, {"ip", "10.0.0.1"}}}));
  // Throwing while holding the guard poisons the known-device list; the snapshot then comes back
  // empty instead of failing.
  try {
    auto guard = fixture_.state().known_devices.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(snapshot_known_devices(fixture_.state()), json::array());
}

TEST(ReplyHelpersTest, ShapeRepliesAsThePagesExpect) {
  struct Case {
    json value;
    json unwrapped;
  };
  // An object with a data member yields that member, null included; anything else comes back
  // unchanged.
  const Case cases[] = {
      {{{"data", {{"isF2fActive", true}}}}, {{"isF2fActive", true}}},
      {{{"data", nullptr}, {"x", 1}}, nullptr},
      {{{"name", "n"}}, {{"name", "n"}}},
      {json::array({1}), json::array({1})},
      {"text", "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(unwrap_data_member(c.value), c.unwrapped);
  }

  // find_is_f2f_active_key answers only when f2fActive is absent, so with both keys only the first
  // finder returns a value. A non-object yields null.
  const json both = {{"f2fActive", false}, {"isF2fActive", true}};
  ASSERT_NE(find_f2f_active_key(both), nullptr);
  EXPECT_EQ(*find_f2f_active_key(both), false);
  EXPECT_EQ(find_is_f2f_active_key(both), nullptr);
  const json alternative = {{"isF2fActive", true}};
  EXPECT_EQ(find_f2f_active_key(alternative), nullptr);
  ASSERT_NE(find_is_f2f_active_key(alternative), nullptr);
  EXPECT_EQ(*find_is_f2f_active_key(alternative), true);
  EXPECT_EQ(find_is_f2f_active_key(json::array()), nullptr);

  json device = {{"id", "d1"}, {"status", "offline"}};
  // Insertion replaces an existing key or adds a new one; a value that is not an object is left as
  // it was.
  json_object_insert(device, "status", "online");
  json_object_insert(device, "ip", "10.0.0.7");
  EXPECT_EQ(device, json({{"id", "d1"}, {"ip", "10.0.0.7"}, {"status", "online"}}));
  json not_object = json::array();
  json_object_insert(not_object, "ip", "x");
  EXPECT_EQ(not_object, json::array());
}

}  // namespace
}  // namespace velmaren::ipc
