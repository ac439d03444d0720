/*
 * Checks DerivedCache against a real database. A value stored under a name is derived again only
 * after a write that can change it or after the connection itself is replaced. A derivation that
 * fails is not stored. The fixture moves the test connection into a PoisonMutex, and tests reach
 * the database only through that mutex.
 */
#include "state/derived_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/database.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/settings.h"
#include "db/transfers.h"
#include "support/db/db_fixture.h"

namespace velmaren {
namespace {

// A derived value must be derived again after every write it may depend on, and only then:
// the cache counts the derivations of a value stamped on a real database.
class DerivedCacheTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // From here on, tests reach the database only through db_.
    db_.emplace(std::move(connection_));
  }

  int value_now() {
    // Each derivation returns the next count, so the first gives 1, the second 2, and so on; a
    // cached read returns the old number.
    auto value = cache_.get(*db_, "peer", [this](const db::Connection&) { return Result<int>(++derived_); });
    EXPECT_TRUE(value.ok());
    // A failed read gives -1, which never matches an expected count.
    return value.ok() ? *value : -1;
  }

  std::optional<PoisonMutex<db::Connection>> db_;
  DerivedCache<int> cache_;
  int derived_ = 0;
};

TEST_F(DerivedCacheTest, DerivedAgainAfterTheWritesItDependsOn) {
  struct Case {
    const char* note;
    std::function<Status(const db::Connection&)> write;
    bool derives_again;
  } cases[] = {
      {"a transfer record", [](const db::Connection& c) { return db::save_transfer(c, {{"id", "t1"}, {"status", "done"}}); },
       false},
      {"nothing written", [](const db::Connection&) { return Status::success(); }, false},
      {"a setting (storage folder)", [](const db::Connection& c) { return db::set_setting(c, "storagePath", "/x"); }, true},
      {"the same setting value again", [](const db::Connection& c) { return db::set_setting(c, "storagePath", "/x"); },
       false},
      {"a new pairing", [](const db::Connection& c) { return db::save_device_keys(c, "peer", "cHVi", "c2Vzc2lvbg=="); },
       true},
      {"a device's address", [](const db::Connection& c) {
         return db::upsert_device(c, {{"id", "peer"}, {"name", "p"}, {"ip", "10.0.0.9"}});
       },
       true},
      {"an unbinding", [](const db::Connection& c) { return db::delete_device(c, "peer"); }, true},
      {"every table reset", [](const db::Connection& c) { return db::reset_all_tables(c); }, true},
  };
  // The first read always derives.
  int expected = value_now();
  EXPECT_EQ(expected, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    {
      auto guard = db_->lock();
      ASSERT_TRUE(c.write(*guard).ok());
    }
    // With the cases in order, the count goes from 1 to 2 at the storage setting, then 3, 4, 5 and
    // 6 at pairing, address, unbinding and reset.
    if (c.derives_again) ++expected;
    EXPECT_EQ(value_now(), expected);
    // A second read right after must not derive again.
    EXPECT_EQ(value_now(), expected);  // and kept from then on
  }
}

// Reopening the same file with the same key store changes no data, yet the new connection alone
// triggers a new derivation.
TEST_F(DerivedCacheTest, AReplacedConnectionDerivesAgain) {
  EXPECT_EQ(value_now(), 1);
  {
    auto guard = db_->lock();
    auto reopened = db::open_database(path_, key_store_);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    *guard = std::move(reopened).value();
  }
  EXPECT_EQ(value_now(), 2);
}

// Both calls run the callback, so a failure leaves nothing cached.
TEST_F(DerivedCacheTest, AFailedDerivationIsNotKept) {
  int calls = 0;
  const auto failing = [&](const db::Connection&) -> Result<int> {
    ++calls;
    return Err("no key store");
  };
  EXPECT_FALSE(cache_.get(*db_, "peer", failing).ok());
  EXPECT_FALSE(cache_.get(*db_, "peer", failing).ok());
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velmaren
