// The connection's kept statements: a query run again reuses its statement, reset and unbound;
// two users of one text never share a statement; a dropped statement ends its read at once.
#include "db/database.h"
#include "db/settings.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

class StatementCacheTest : public DbTest {};

constexpr const char* kSelect = "SELECT value FROM settings WHERE key = ?1";

TEST_F(StatementCacheTest, AQueryRunAgainReusesItsStatementResetAndUnbound) {
  ASSERT_TRUE(db::set_setting(connection_, "a", "1").ok());
  sqlite3_stmt* first = nullptr;
  {
    auto statement = db::prepare(connection_, kSelect);
    ASSERT_TRUE(statement.ok());
    first = statement->get();
    ASSERT_EQ(sqlite3_bind_text(first, 1, "a", -1, SQLITE_TRANSIENT), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);  // left in the middle of its rows
  }
  auto again = db::prepare(connection_, kSelect);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first);
  EXPECT_FALSE(sqlite3_stmt_busy(again->get()));
  // The old binding is gone: the parameter is NULL and matches nothing.
  EXPECT_EQ(sqlite3_step(again->get()), SQLITE_DONE);
}

TEST_F(StatementCacheTest, TwoUsersOfOneTextGetTwoStatements) {
  auto one = db::prepare(connection_, kSelect);
  auto two = db::prepare(connection_, kSelect);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(two.ok());
  EXPECT_NE(one->get(), two->get());
}

TEST_F(StatementCacheTest, ADroppedStatementEndsItsRead) {
  ASSERT_TRUE(db::set_setting(connection_, "a", "1").ok());
  ASSERT_TRUE(db::set_setting(connection_, "b", "2").ok());
  {
    auto statement = db::prepare(connection_, "SELECT key FROM settings ORDER BY key");
    ASSERT_TRUE(statement.ok());
    ASSERT_EQ(sqlite3_step(statement->get()), SQLITE_ROW);
  }
  // No statement of the connection is still running, so no read is left open.
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection_.get(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection_.get(), s)) {
    EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
  }
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(connection_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(StatementCacheTest, AStatementMayOutliveItsConnection) {
  auto statement = db::prepare(connection_, kSelect);
  ASSERT_TRUE(statement.ok());
  connection_ = db::Connection();
  *statement = db::Statement();  // finalised, not kept: nothing is left behind
  SUCCEED();
}

TEST_F(StatementCacheTest, TextsPastTheLimitAreNotKept) {
  for (std::size_t i = 0; i < db::StatementCache::kMaxTexts + 8; ++i) {
    auto statement = db::prepare(connection_, "SELECT " + std::to_string(i));
    ASSERT_TRUE(statement.ok());
  }
  std::size_t kept = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection_.get(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection_.get(), s)) {
    ++kept;
  }
  EXPECT_LE(kept, db::StatementCache::kMaxTexts);
}

}  // namespace
}  // namespace velmaren::testing
