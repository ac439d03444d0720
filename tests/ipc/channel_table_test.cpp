// The invoke-channel table and its exact name matching.
#include "ipc/channel_table.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "ipc/starter_dispatcher.h"
#include "support/ipc/ipc_db_fixture.h"

namespace velmaren::testing {
namespace {

// Reads the reference list of channel names, one per line, skipping blank lines; the set drops
// repeated lines, so the count checked later is of distinct names.
std::set<std::string> fixture_names() {
  std::ifstream in(std::string(IPC_FIXTURE_DIR) + "/invoke_channel_names.txt");
  // A missing file only fails this expectation and yields an empty set, which then also fails the
  // comparison with the table.
  EXPECT_TRUE(in.good()) << "fixture missing";
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

TEST(ChannelTableTest, HoldsExactlyTheChannelsOfTheFixtureEachOnce) {
  std::set<std::string> table;
  for (const ipc::ChannelRow& row : ipc::invoke_channel_table()) {
    // insert's second member is false for a name already present, so a repeated table row is
    // reported by name.
    EXPECT_TRUE(table.insert(std::string(row.name)).second) << "twice: " << row.name;
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 34u) << row.name;
    // The lookup must return the address of this very row, not an equal copy elsewhere, so every
    // table name resolves to itself.
    EXPECT_EQ(ipc::find_invoke_channel(row.name), &row) << row.name;
  }
  const std::set<std::string> expected = fixture_names();
  // The fixture must hold 141 names and match the table exactly, so adding or dropping a channel
  // means changing both.
  EXPECT_EQ(expected.size(), 141u);
  EXPECT_EQ(table, expected);
}

class DispatchNameTest : public IpcDbTest {};

TEST_F(DispatchNameTest, NamesThatAreNotExactlyAChannelAnswerUnsupported) {
  // Each case differs from a real channel only by letter case, surrounding whitespace, a trailing
  // newline, truncation or an extra suffix; each must still give an ok reply carrying success
  // false and the name in the error.
  const std::string cases[] = {
      "no-such-channel", "DB:KV:GET",   "db:kv:Get", "db:kv:get ", " db:kv:get",
      "db:kv:get\n",     "",          "db:kv",     "create-share-link-x",
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    ipc::IpcReply reply = call(name, json::array({"deviceName"}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json({{"success", false}, {"error", "unsupported channel: " + name}}));
  }
  // An embedded NUL is part of the name, not its end.
  const std::string with_nul("db:kv:get\0", 10);
  // The ten-byte name keeps its NUL, so it must not be matched as db:kv:get.
  ipc::IpcReply reply = call(with_nul);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(DispatchNameTest, TheProgramDispatcherAnswersTableChannelsAndUnknownOnes) {
  ipc::StarterDispatcher dispatcher;
  ipc::IpcReply set = dispatcher.invoke(caller_, *state_, "db:kv:set", json::array({"theme", "dark"}));
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_TRUE(set->is_null());
  ipc::IpcReply got = dispatcher.invoke(caller_, *state_, "db:kv:get", json::array({"theme"}));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "dark");
  ipc::IpcReply unknown = dispatcher.invoke(caller_, *state_, "db:kv:gets", json::array());
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, ipc::unsupported_channel_reply("db:kv:gets"));
}

}  // namespace
}  // namespace velmaren::testing
