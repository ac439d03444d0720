// The reader and writer type tables that every record shares: what a stored value of each type
// reads as under each column kind, and which JSON values a writer takes.
#include "db/record_mapping.h"

#include "support/db/db_fixture.h"

namespace velmaren::testing {
namespace {

using db::detail::ColumnReader;

enum class Kind { Text, NullableText, Integer, NullableInteger, Flag, Real };

class ReaderTable : public DbTest {
 public:
  // Reads the one value of `sql_value` as `kind`: the JSON it gives, or "error: <text>".
  std::string read_as(const std::string& sql_value, Kind kind) {
    auto statement = db::prepare(connection_, "SELECT " + sql_value + " AS v");
    EXPECT_TRUE(statement.ok());
    EXPECT_EQ(sqlite3_step(statement->get()), SQLITE_ROW);
    ColumnReader reader(statement->get());
    json value;
    switch (kind) {
      case Kind::Text:
        value = reader.text(0);
        break;
      case Kind::NullableText:
        value = reader.nullable_text_json(0);
        break;
      case Kind::Integer:
        value = reader.integer(0);
        break;
      case Kind::NullableInteger:
        value = reader.nullable_integer_json(0);
        break;
      case Kind::Flag:
        value = reader.flag(0);
        break;
      case Kind::Real:
        value = reader.real(0);
        break;
    }
    if (!reader.ok()) return "error: " + reader.error();
    return dump_json(value);
  }
};

TEST_F(ReaderTable, StoredTypesAgainstColumnKinds) {
  struct Case {
    const char* stored;
    Kind kind;
    const char* expected;
  };
  // Guards against coercing getters: only an INTEGER in a REAL column and any integer in a
  // flag column are converted; NULL is accepted only where the column is nullable.
  const Case cases[] = {
      {"'abc'", Kind::Text, R"("abc")"},
      {"NULL", Kind::Text, "error: Invalid column type Null at index: 0, name: v"},
      {"42", Kind::Text, "error: Invalid column type Integer at index: 0, name: v"},
      {"x'61'", Kind::Text, "error: Invalid column type Blob at index: 0, name: v"},
      {"CAST(x'ff' AS TEXT)", Kind::Text, "error: Invalid UTF-8 text at index: 0, name: v"},
      {"NULL", Kind::NullableText, "null"},
      {"1.5", Kind::NullableText, "error: Invalid column type Real at index: 0, name: v"},
      {"-9223372036854775808", Kind::Integer, "-9223372036854775808"},
      {"'7'", Kind::Integer, "error: Invalid column type Text at index: 0, name: v"},
      {"7.0", Kind::Integer, "error: Invalid column type Real at index: 0, name: v"},
      {"NULL", Kind::Integer, "error: Invalid column type Null at index: 0, name: v"},
      {"NULL", Kind::NullableInteger, "null"},
      {"3", Kind::NullableInteger, "3"},
      {"1", Kind::Flag, "true"},
      {"0", Kind::Flag, "false"},
      {"2", Kind::Flag, "false"},
      {"-1", Kind::Flag, "false"},
      {"NULL", Kind::Flag, "error: Invalid column type Null at index: 0, name: v"},
      {"1.0", Kind::Flag, "error: Invalid column type Real at index: 0, name: v"},
      {"5", Kind::Real, "5.0"},
      {"2.5", Kind::Real, "2.5"},
      {"'2.5'", Kind::Real, "error: Invalid column type Text at index: 0, name: v"},
      {"NULL", Kind::Real, "error: Invalid column type Null at index: 0, name: v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(read_as(c.stored, c.kind), c.expected);
  }
}

TEST(WriterTable, WhichJsonValuesEachKindTakes) {
  struct Case {
    const char* note;
    json value;
    std::optional<std::string> as_string;
    std::optional<std::int64_t> as_integer;
    std::optional<bool> as_flag;
    std::optional<double> as_real;
  };
  // Guards against lenient parsing turning mistyped values into data: "42" is no integer, 10.0
  // and 1e3 are no integers, an unsigned value beyond int64 is missing, 1 is no flag.
  const Case cases[] = {
      {"string", "42", "42", std::nullopt, std::nullopt, std::nullopt},
      {"empty string", "", "", std::nullopt, std::nullopt, std::nullopt},
      {"integer", 42, std::nullopt, 42, std::nullopt, 42.0},
      {"negative", -3, std::nullopt, -3, std::nullopt, -3.0},
      {"int64 max", 9223372036854775807ll, std::nullopt, 9223372036854775807ll, std::nullopt,
       9223372036854775807.0},
      {"beyond int64", 9223372036854775808ull, std::nullopt, std::nullopt, std::nullopt,
       9223372036854775808.0},
      {"fraction", 10.0, std::nullopt, std::nullopt, std::nullopt, 10.0},
      {"exponent", json::parse("1e3"), std::nullopt, std::nullopt, std::nullopt, 1000.0},
      {"true", true, std::nullopt, std::nullopt, true, std::nullopt},
      {"one is no flag", 1, std::nullopt, 1, std::nullopt, 1.0},
      {"null", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"object", json::object(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const json record = {{"k", c.value}};
    EXPECT_EQ(text_member(record, "k"), c.as_string);
    EXPECT_EQ(db::detail::integer_field(record, "k"), c.as_integer);
    EXPECT_EQ(db::detail::bool_field(record, "k"), c.as_flag);
    EXPECT_EQ(db::detail::number_field(record, "k"), c.as_real);
  }
  // A record that is not an object has no keys at all.
  for (const json& not_object : {json::array({1}), json(5), json("k"), json()}) {
    EXPECT_FALSE(text_member(not_object, "k").has_value());
    EXPECT_FALSE(db::detail::has_key(not_object, "k"));
  }
}

// A record made from a shape is the record the same members added in order make, and records
// made from one shape share nothing.
TEST(RecordShapeTable, MakesTheSameRecordAsAddingInOrder) {
  const db::detail::RecordShape shape{"a", "b", "bb", "c"};
  auto first = shape.make();
  first.set("a", 1).set("b", "two").set("bb", nullptr).set("c", json::array({3}));
  db::detail::SortedObject added;
  added.add("a", 1).add("b", "two").add("bb", nullptr).add("c", json::array({3}));
  const json made = first.take();
  EXPECT_EQ(made, added.take());
  EXPECT_EQ(made.dump(), R"({"a":1,"b":"two","bb":null,"c":[3]})");
  auto second = shape.make();
  second.set("a", 2).set("b", "x").set("bb", true).set("c", 0);
  EXPECT_EQ(second.take().dump(), R"({"a":2,"b":"x","bb":true,"c":0})");
  EXPECT_EQ(made["a"], 1);
}

}  // namespace
}  // namespace velmaren::testing
