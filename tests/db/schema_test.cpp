// The file's schema: the golden text of every table and index, re-running the creation on a
// complete or partial file, the reset, and running a caller's own statement.
#include <sys/stat.h>

#include "db/database.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

// Exactly what a new file must hold, in creation order (the automatic indexes of the primary
// keys and unique columns carry no SQL text and are not listed).
constexpr const char* kGoldenSchema = R"sql(
CREATE TABLE schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  remark TEXT,
  model TEXT,
  type TEXT NOT NULL DEFAULT 'computer',
  platform TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'offline',
  ip TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 38888,
  last_seen INTEGER NOT NULL DEFAULT 0,
  battery INTEGER,
  accent_color TEXT,
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE files (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT 'file',
  mime_type TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  width INTEGER,
  height INTEGER,
  duration_ms INTEGER,
  thumbnail_path TEXT,
  present INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL DEFAULT 'text',
  content TEXT NOT NULL DEFAULT '',
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL DEFAULT '',
  direction TEXT NOT NULL DEFAULT 'receive',
  file_id TEXT,
  transfer_id TEXT,
  transfer_status TEXT,
  send_status TEXT,
  error TEXT,
  auto_destruct INTEGER NOT NULL DEFAULT 0,
  auto_destruct_seconds INTEGER,
  auto_destruct_at INTEGER,
  link_meta TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_messages_device_time ON messages (device_id, created_at);
CREATE TABLE texts (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE transfers (
  id TEXT PRIMARY KEY,
  file_id TEXT,
  text_id TEXT,
  type TEXT NOT NULL DEFAULT 'file',
  status TEXT NOT NULL DEFAULT 'pending',
  progress REAL NOT NULL DEFAULT 0,
  speed REAL NOT NULL DEFAULT 0,
  device_id TEXT NOT NULL DEFAULT '',
  device_name TEXT NOT NULL DEFAULT '',
  device_type TEXT,
  direction TEXT NOT NULL DEFAULT 'send',
  error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  extra TEXT
);
CREATE INDEX idx_transfers_time ON transfers (created_at DESC);
CREATE INDEX idx_transfers_device ON transfers (device_id);
CREATE INDEX idx_transfers_status ON transfers (status);
CREATE TABLE favorites (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL DEFAULT 'text',
  content TEXT NOT NULL DEFAULT '',
  file_id TEXT,
  group_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  extra TEXT
);
CREATE TABLE groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  extra TEXT
);
CREATE TABLE settings (
  id TEXT PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  value TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE shared_files (
  id TEXT PRIMARY KEY,
  file_id TEXT NOT NULL,
  one_time INTEGER NOT NULL DEFAULT 1,
  download_count INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  require_approval INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE download_tokens (
  id TEXT PRIMARY KEY,
  share_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_download_tokens_share ON download_tokens (share_id);
CREATE INDEX idx_download_tokens_expires ON download_tokens (expires_at);
CREATE TABLE identity_keys (
  id TEXT PRIMARY KEY CHECK (id = 'local'),
  public_key TEXT NOT NULL,
  private_key TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE device_keys (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE,
  peer_public_key TEXT NOT NULL,
  aes_key TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// Joins the SQL of every schema object in rowid (creation) order, each followed by ";\n". The
// leading "\n" matches the raw string's first line. Entries whose sql is NULL, the automatic
// indexes, are skipped.
std::string schema_text(DbTest& test) {
  std::string text = "\n";
  for (const std::string& sql :
       test.column("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")) {
    text += sql + ";\n";
  }
  return text;
}

class SchemaTest : public DbTest {};

// A new file matches the golden text. Its tables, in creation order, equal db::table_names(). It
// holds six named idx_ indexes: one on messages, three on transfers and two on download_tokens.
// Its one version row holds 1.
TEST_F(SchemaTest, NewFileHasTheGoldenSchemaAndOneVersionRow) {
  EXPECT_EQ(schema_text(*this), kGoldenSchema);
  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), db::table_names());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), "6");
  EXPECT_EQ(column("SELECT version FROM schema_version"), std::vector<std::string>{"1"});
}

// Two more runs of the schema creation over a complete file change neither the schema nor the
// version row, which is not duplicated. They keep existing data: the settings row still holds "b".
TEST_F(SchemaTest, SecondInitChangesNothing) {
  exec("INSERT INTO settings VALUES ('setting_a', 'a', 'b', 1, 1)");
  ASSERT_TRUE(db::init_schema(connection_).ok());
  ASSERT_TRUE(db::init_schema(connection_).ok());
  EXPECT_EQ(schema_text(*this), kGoldenSchema);
  EXPECT_EQ(column("SELECT version FROM schema_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(scalar("SELECT value FROM settings"), "b");
}

// When the version table exists but is empty, the creation inserts its row.
TEST_F(SchemaTest, EmptyVersionTableGetsItsRow) {
  exec("DELETE FROM schema_version");
  ASSERT_TRUE(db::init_schema(connection_).ok());
  EXPECT_EQ(column("SELECT version FROM schema_version"), std::vector<std::string>{"1"});
}

// A hand-made index named idx_files_path is dropped by the creation. The golden schema has no such
// index, because the UNIQUE path column already has an automatic one.
TEST_F(SchemaTest, LegacyPathIndexIsDropped) {
  exec("CREATE INDEX idx_files_path ON files (path)");
  ASSERT_TRUE(db::init_schema(connection_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_files_path'"), "0");
}

// A texts table that lacks the content column is left that way: the creation adds no missing
// column to it.
TEST_F(SchemaTest, TableWithoutAColumnIsNotMigrated) {
  exec("DROP TABLE texts");
  exec("CREATE TABLE texts (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
  ASSERT_TRUE(db::init_schema(connection_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('texts') WHERE name = 'content'"), "0");
}

TEST_F(SchemaTest, OlderFavoritesAndGroupsTablesGainTheExtraColumnOnce) {
  exec("DROP TABLE favorites");
  exec("DROP TABLE groups");
  exec("CREATE TABLE favorites (id TEXT PRIMARY KEY, type TEXT NOT NULL DEFAULT 'text', content TEXT NOT NULL "
       "DEFAULT '', file_id TEXT, group_id TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at "
       "INTEGER NOT NULL)");
  exec("CREATE TABLE groups (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL, "
       "updated_at INTEGER NOT NULL)");
  exec("INSERT INTO favorites VALUES ('f', 'text', 'kept', NULL, 'g', 1, 2)");
  ASSERT_TRUE(db::init_schema(connection_).ok());
  ASSERT_TRUE(db::init_schema(connection_).ok());
  for (const char* table : {"favorites", "groups"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM pragma_table_info('") + table + "') WHERE name = 'extra'"),
              "1");
  }
  EXPECT_EQ(scalar("SELECT IFNULL(extra, 'NULL') || content FROM favorites"), "NULLkept");
}

// The CHECK on identity_keys admits only the id 'local'. sqlite3_exec allocates the error text,
// which is guarded against null before use and released with sqlite3_free.
TEST_F(SchemaTest, IdentityKeysHoldOnlyTheLocalRow) {
  exec("INSERT INTO identity_keys VALUES ('local', 'p', 's', 1, 1)");
  char* message = nullptr;
  EXPECT_NE(sqlite3_exec(connection_.get(), "INSERT INTO identity_keys VALUES ('other', 'p', 's', 1, 1)",
                         nullptr, nullptr, &message),
            SQLITE_OK);
  EXPECT_NE(std::string(message ? message : "").find("CHECK constraint failed"), std::string::npos);
  sqlite3_free(message);
}

// drop_all_tables removes every object, so sqlite_master is empty, the version table included. A
// fresh creation then restores the golden schema and writes only the version row.
TEST_F(SchemaTest, DropAllThenInitLeavesOnlyTheVersionRow) {
  exec("INSERT INTO settings VALUES ('setting_a', 'a', 'b', 1, 1)");
  exec("INSERT INTO devices (id, name) VALUES ('d', 'n')");
  ASSERT_TRUE(db::drop_all_tables(connection_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master"), "0");
  ASSERT_TRUE(db::init_schema(connection_).ok());
  EXPECT_EQ(schema_text(*this), kGoldenSchema);
  for (const std::string& table : db::table_names()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), table == "schema_version" ? "1" : "0");
  }
}

// Opening sets WAL journaling, a 5000 ms busy timeout and secure_delete. The insert forces a write
// so the "-wal" file exists before it is checked. The database and WAL files are mode 0600, and
// the "data" folder is 0700.
TEST_F(SchemaTest, OpenSetsWalBusyTimeoutSecureDeleteAndPrivateModes) {
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(scalar("PRAGMA secure_delete"), "1");
  exec("INSERT INTO devices (id, name) VALUES ('d', 'n')");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((path_ + "-wal").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.file("data").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SchemaTest, OpenFailsWhenTheFolderCannotBeMade) {
  exec("SELECT 1");
  // A plain file named "blocker" makes the folder "blocker/sub" impossible to create, so opening
  // must fail with a non-empty message.
  std::FILE* blocker = std::fopen(dir_.file("blocker").c_str(), "w");
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);
  auto opened = db::open_database(dir_.file("blocker/sub/velmaren.db"), key_store_);
  EXPECT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().empty());
}

TEST(DatabasePath, FollowsTheDataHomeRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // Every expected path ends in the bundle id folder and the database file name.
  const std::string tail = std::string("/") + VELMAREN_BUNDLE_ID + "/velmaren.db";
  // A relative or empty XDG_DATA_HOME must not move the file under the working directory.
  const Case cases[] = {
      {"/data", "/home/u", "/data" + tail},           {nullptr, "/home/u", "/home/u/.local/share" + tail},
      {"", "/home/u", "/home/u/.local/share" + tail}, {"relative", "/home/u", "/home/u/.local/share" + tail},
      {nullptr, nullptr, "./.local/share" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(db::database_path_from(c.xdg, c.home), c.expected);
  }
}

class ExecuteTest : public DbTest {};

// The values bind to ?1, ?2 and ?3 in order, with false stored as 0. The result counts the changed
// rows: both rows have file_id 'f', so 2.
TEST_F(ExecuteTest, BindsInOrderAndCountsChangedRows) {
  exec("INSERT INTO shared_files VALUES ('ab12', 'f', 1, 0, 1, 0, 5, 5), ('cd34', 'f', 1, 0, 1, 0, 5, 5)");
  auto statement =
      db::prepare(connection_, "UPDATE shared_files SET download_count = ?1, active = ?2 WHERE file_id = ?3");
  ASSERT_TRUE(statement.ok());
  auto changed = db::execute_sql_statement(
      std::move(statement).value(),
      {db::SqlValue(std::int64_t{3}), db::SqlValue(false), db::SqlValue(std::string("f"))});
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(column("SELECT download_count || '/' || active FROM shared_files"),
            (std::vector<std::string>{"3/0", "3/0"}));
}

// Two values for three parameters are refused before the statement runs. The error mentions "2
// given", and download_count stays 0.
TEST_F(ExecuteTest, WrongValueCountRunsNothing) {
  exec("INSERT INTO shared_files VALUES ('ab12', 'f', 1, 0, 1, 0, 5, 5)");
  auto statement =
      db::prepare(connection_, "UPDATE shared_files SET download_count = ?1, active = ?2 WHERE id = ?3");
  ASSERT_TRUE(statement.ok());
  auto changed = db::execute_sql_statement(
      std::move(statement).value(), {db::SqlValue(std::int64_t{3}), db::SqlValue(std::string("ab12"))});
  EXPECT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("2 given"), std::string::npos) << changed.error();
  EXPECT_EQ(scalar("SELECT download_count FROM shared_files"), "0");
}

// A statement that yields a row is refused. For the duplicate id, SQLite's constraint message is
// returned exactly as it stands.
TEST_F(ExecuteTest, StatementThatYieldsRowsFailsAndDatabaseErrorsPassThrough) {
  auto select = db::prepare(connection_, "SELECT 1");
  ASSERT_TRUE(select.ok());
  EXPECT_FALSE(db::execute_sql_statement(std::move(select).value(), {}).ok());

  exec("INSERT INTO download_tokens VALUES ('dl_1', 's', 1, 0, 1, 1)");
  auto insert = db::prepare(connection_, "INSERT INTO download_tokens VALUES (?1, 's', 1, 0, 1, 1)");
  ASSERT_TRUE(insert.ok());
  auto duplicate = db::execute_sql_statement(std::move(insert).value(), {db::SqlValue(std::string("dl_1"))});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: download_tokens.id");
}

// A statement that fails to prepare returns SQLite's own message, which contains "syntax error".
TEST_F(ExecuteTest, PrepareReportsTheDatabaseMessage) {
  auto statement = db::prepare(connection_, "SELEC nothing");
  ASSERT_FALSE(statement.ok());
  EXPECT_NE(statement.error().find("syntax error"), std::string::npos);
}

}  // namespace
}  // namespace velmaren::testing
