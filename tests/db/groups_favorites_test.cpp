// Texts, groups and favorites.
#include <functional>

#include "crypto/sha256.h"
#include "db/favorites.h"
#include "db/texts_groups.h"
#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

// Adds nothing to DbTest; the tests use its connection_ and SQL helpers directly.
class GroupsFavoritesTest : public DbTest {};

// A text's id is "txt_" plus the hex SHA-256 of its content. Ensuring content that is already
// stored returns that id without rewriting the row.
TEST_F(GroupsFavoritesTest, EnsureTextIsKeyedByItsContent) {
  auto first = db::ensure_text(connection_, "hello");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "txt_" + crypto::sha256_hex(std::string_view("hello")));
  // 68 is the 4 characters of "txt_" plus 64 hex digits.
  EXPECT_EQ(first->size(), 68u);
  // Stamping the row with 1 lets the later created_at check show that the repeat call did not
  // rewrite it.
  exec("UPDATE texts SET created_at = 1, updated_at = 1");
  EXPECT_EQ(*db::ensure_text(connection_, "hello"), *first);
  // Content is compared exactly, so "Hello" hashes to a different id and gets its own row.
  EXPECT_NE(*db::ensure_text(connection_, "Hello"), *first);
  EXPECT_EQ(*db::ensure_text(connection_, ""),
            "txt_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(column("SELECT created_at FROM texts WHERE id = '" + *first + "'"),
            std::vector<std::string>{"1"});
  // Three rows: "hello", "Hello" and the empty text.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM texts"), "3");
}

TEST_F(GroupsFavoritesTest, GroupRecordsAndTheUniqueName) {
  ASSERT_TRUE(db::save_group(connection_, {{"id", "A"}, {"name", "Work"}, {"createdAt", 1}}).ok());
  ASSERT_TRUE(db::save_favorite(connection_, {{"id", "f"}, {"groupId", "A"}, {"createdAt", 1}}).ok());
  // No updatedAt was passed, so updatedAt comes out as 1, the createdAt given. The saved favorite
  // does not show up in the group record.
  EXPECT_EQ(dump_json(*db::list_groups(connection_)),
            R"([{"createdAt":1,"id":"A","name":"Work","updatedAt":1}])");
  // Saving twice without an id keeps one row under the empty id.
  ASSERT_TRUE(db::save_group(connection_, {{"name", "x"}}).ok());
  ASSERT_TRUE(db::save_group(connection_, {{"name", "y"}}).ok());
  EXPECT_EQ(column("SELECT name FROM groups WHERE id = ''"), std::vector<std::string>{"y"});
  // The same id saved again is updated in place.
  ASSERT_TRUE(db::save_group(connection_, {{"id", "A"}, {"name", "Work"}, {"createdAt", 1}, {"color", "red"}}).ok());
  EXPECT_EQ(column("SELECT id || '|' || name || '|' || extra FROM groups WHERE id = 'A'"),
            std::vector<std::string>{"A|Work|{\"color\":\"red\"}"});
}

// A name that another group holds is refused, by adding or by renaming, and nothing is replaced:
// the first group and its favorites stay as they were.
TEST_F(GroupsFavoritesTest, ADuplicateGroupNameIsRefusedAndNothingIsReplaced) {
  ASSERT_TRUE(db::save_group(connection_, {{"id", "A"}, {"name", "Work"}, {"createdAt", 1}}).ok());
  ASSERT_TRUE(db::save_group(connection_, {{"id", "B"}, {"name", "Home"}, {"createdAt", 2}}).ok());
  ASSERT_TRUE(db::save_favorite(connection_, {{"id", "f"}, {"groupId", "A"}, {"createdAt", 1}}).ok());
  const std::vector<std::string> before{"A|Work", "B|Home"};
  // Three ways to give a second group the name "Work": a new id, re-saving B under it, and
  // renaming B through update_group.
  const struct {
    const char* what;
    std::function<Status()> write;
  } cases[] = {
      {"a new group", [&] { return db::save_group(connection_, {{"id", "C"}, {"name", "Work"}, {"createdAt", 3}}); }},
      {"a saved group", [&] { return db::save_group(connection_, {{"id", "B"}, {"name", "Work"}, {"createdAt", 2}}); }},
      {"a rename", [&] { return db::update_group(connection_, "B", {{"name", "Work"}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Status written = c.write();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "a group named \"Work\" already exists");
    // After each refusal both groups are as before, and the favorite still points at A, so A was
    // neither replaced nor removed.
    EXPECT_EQ(column("SELECT id || '|' || name FROM groups ORDER BY id"), before);
    EXPECT_EQ(scalar("SELECT group_id FROM favorites"), "A");
  }
}

// update_group changes the name but leaves updated_at at 2. An unknown id succeeds and creates no
// row.
TEST_F(GroupsFavoritesTest, UpdateGroupKeepsUpdatedAtAndCanTakeANewName) {
  ASSERT_TRUE(
      db::save_group(connection_, {{"id", "A"}, {"name", "a"}, {"createdAt", 1}, {"updatedAt", 2}}).ok());
  ASSERT_TRUE(db::update_group(connection_, "A", {{"name", "b"}}).ok());
  EXPECT_EQ(column("SELECT id || '|' || name || '|' || updated_at FROM groups"),
            std::vector<std::string>{"A|b|2"});
  ASSERT_TRUE(db::update_group(connection_, "ghost", {{"name", "z"}}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM groups"), "1");
}

// Deleting a group sets group_id to the empty string on its favorites and changes their
// updated_at. Favorites of other groups keep both values.
TEST_F(GroupsFavoritesTest, DeleteGroupUngroupsItsFavorites) {
  ASSERT_TRUE(db::save_group(connection_, {{"id", "G"}, {"name", "g"}}).ok());
  ASSERT_TRUE(
      db::save_favorite(connection_, {{"id", "in"}, {"groupId", "G"}, {"createdAt", 1}, {"updatedAt", 1}})
          .ok());
  ASSERT_TRUE(
      db::save_favorite(connection_, {{"id", "out"}, {"groupId", "H"}, {"createdAt", 1}, {"updatedAt", 1}})
          .ok());
  ASSERT_TRUE(db::delete_group(connection_, "G").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM groups"), "0");
  EXPECT_EQ(column("SELECT id || '|' || group_id FROM favorites ORDER BY id"),
            (std::vector<std::string>{"in|", "out|H"}));
  EXPECT_NE(scalar("SELECT updated_at FROM favorites WHERE id = 'in'"), "1");
  EXPECT_EQ(scalar("SELECT updated_at FROM favorites WHERE id = 'out'"), "1");
  // Ungrouping goes by the favorites' group_id alone, so it works even when no group row H exists.
  ASSERT_TRUE(db::delete_group(connection_, "H").ok());  // no such group: still ungroups
  EXPECT_EQ(scalar("SELECT group_id FROM favorites WHERE id = 'out'"), "");
}

TEST_F(GroupsFavoritesTest, FavoriteDefaultsShapeAndUpdate) {
  // Default shape: the id becomes "", the type "text", and updatedAt equals createdAt. The numbers
  // given for fileId and groupId are not kept: fileId reads as null and groupId as "".
  ASSERT_TRUE(db::save_favorite(connection_, {{"content", "note"}, {"fileId", 5}, {"groupId", 6}}).ok());
  auto list = db::list_favorites(connection_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  json favorite = (*list)[0];
  EXPECT_EQ(favorite["createdAt"], favorite["updatedAt"]);
  favorite.erase("createdAt");
  favorite.erase("updatedAt");
  EXPECT_EQ(dump_json(favorite), R"({"content":"note","fileId":null,"groupId":"","id":"","type":"text"})");

  ASSERT_TRUE(db::save_favorite(connection_, {{"id", "f"}, {"createdAt", 5}, {"updatedAt", 6}}).ok());
  ASSERT_TRUE(db::update_favorite(connection_, "f", {{"groupId", "G"}}).ok());
  // update_favorite changes group_id but leaves updated_at at the 6 saved.
  EXPECT_EQ(scalar("SELECT group_id || '|' || updated_at FROM favorites WHERE id = 'f'"), "G|6");
  ASSERT_TRUE(db::delete_favorite(connection_, "f").ok());
  // Deleting an id that is already gone still succeeds. The remaining row is the one with the
  // empty id.
  ASSERT_TRUE(db::delete_favorite(connection_, "f").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM favorites"), "1");
  // A blob in group_id makes the whole listing fail rather than skip the row.
  exec("UPDATE favorites SET group_id = x'00'");
  EXPECT_FALSE(db::list_favorites(connection_).ok());
}

// Members without a column of their own, nested objects included, are kept in extra, returned
// merged into the record, and merged with a patch on update.
TEST_F(GroupsFavoritesTest, PageMembersWithoutColumnsAreKeptReadBackAndMergedOnUpdate) {
  const json favorite = json::parse(R"({"id": "f", "type": "text", "content": "call Ann", "groupId": "G",
      "createdAt": 5, "updatedAt": 6, "fileId": null, "note": "before noon", "color": "#ff8800",
      "title": "Phone", "source": {"deviceId": "d1", "kind": "chat"}})");
  ASSERT_TRUE(db::save_favorite(connection_, favorite).ok());
  auto listed = db::list_favorites(connection_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], favorite);

  // A patch changes a kept member and a column; the others stay.
  ASSERT_TRUE(db::update_favorite(connection_, "f", {{"note", "after noon"}, {"content", "call Bo"}}).ok());
  json expected = favorite;
  expected["note"] = "after noon";
  expected["content"] = "call Bo";
  EXPECT_EQ((*db::list_favorites(connection_))[0], expected);

  // A kept member never overrides a column of the same name.
  exec(R"(UPDATE favorites SET extra = '{"content":"stale","extraOnly":1}')");
  json merged = (*db::list_favorites(connection_))[0];
  EXPECT_EQ(merged["content"], "call Bo");
  EXPECT_EQ(merged["extraOnly"], 1);

  const json group = json::parse(R"({"id": "G", "name": "Work", "color": "#00aa55", "createdAt": 1, "updatedAt": 2})");
  ASSERT_TRUE(db::save_group(connection_, group).ok());
  EXPECT_EQ((*db::list_groups(connection_))[0], group);
  ASSERT_TRUE(db::update_group(connection_, "G", {{"color", "#111111"}}).ok());
  EXPECT_EQ((*db::list_groups(connection_))[0]["color"], "#111111");
  EXPECT_EQ((*db::list_groups(connection_))[0]["name"], "Work");
}

// A row saved with no extra members has a NULL extra and reads as before. Text in extra that is
// not a JSON object is ignored, but a blob fails the read with an error that names the column.
TEST_F(GroupsFavoritesTest, RowsWithoutKeptMembersReadAsBeforeAndABadExtraColumnIsHandled) {
  ASSERT_TRUE(db::save_group(connection_, {{"id", "A"}, {"name", "Work"}, {"createdAt", 1}}).ok());
  EXPECT_EQ(scalar("SELECT IFNULL(extra, 'NULL') FROM groups"), "NULL");
  EXPECT_EQ(dump_json(*db::list_groups(connection_)), R"([{"createdAt":1,"id":"A","name":"Work","updatedAt":1}])");
  // Not an object: ignored, the row still reads.
  exec("UPDATE groups SET extra = 'not json'");
  EXPECT_EQ(dump_json(*db::list_groups(connection_)), R"([{"createdAt":1,"id":"A","name":"Work","updatedAt":1}])");
  // Not a text: the strict reader names the column.
  exec("UPDATE groups SET extra = x'00ff'");
  auto refused = db::list_groups(connection_);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("extra"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace velmaren::testing
