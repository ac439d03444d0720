// Private to src/db: how a row becomes a record and a record becomes a row.
//
// Readers are strict: every column must hold its declared type (NULL only where the column is
// nullable; an INTEGER is accepted in a REAL column, any integer in a flag column), texts must be
// valid UTF-8, and the first column that fails ends the read with a text naming it.
// Writers are lenient: a key that is missing or holds the wrong JSON type gives the column's
// default, so a record never fails to bind.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_fields.h"
#include "core/helpers.h"
#include "core/result.h"
#include "db/database.h"

namespace velmaren::db::detail {

// The error text of the connection's last failed call.
std::string last_error(sqlite3* handle);

// Reads the columns of the current row. After the first failure every getter gives a neutral
// value and the failure stays the one reported.
class ColumnReader {
 public:
  explicit ColumnReader(sqlite3_stmt* statement)
      : statement_(statement), column_count_(sqlite3_column_count(statement)) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::string text(int index) { return std::string(text_view(index)); }
  std::optional<std::string> nullable_text(int index);
  // The same checks as text(), without a copy: the bytes stay the statement's and are valid
  // until it steps again.
  std::string_view text_view(int index);
  std::optional<std::string_view> nullable_text_view(int index);
  std::int64_t integer(int index);
  std::optional<std::int64_t> nullable_integer(int index);
  // True exactly when the stored integer is 1.
  bool flag(int index);
  double real(int index);

  // The JSON forms of the above.
  json text_json(int index) { return json(text_view(index)); }
  json nullable_text_json(int index);
  json integer_json(int index) { return json(integer(index)); }
  json nullable_integer_json(int index);

 private:
  // The value of the column when it holds `type`; nullptr when it is NULL in a nullable column
  // or when the read failed.
  sqlite3_value* expect(int index, int type, bool nullable);
  void fail_type(int index, int stored_type);
  std::string_view read_text(sqlite3_value* value, int index);

  sqlite3_stmt* statement_;
  int column_count_;
  std::string error_;
};

// Values taken from a record (a JSON value that may not be an object); texts through
// text_member of core/json_fields.h.
// A JSON integer that fits a signed 64-bit value; fractions, exponents and larger integers
// count as missing.
std::optional<std::int64_t> integer_field(const json& record, std::string_view key);
std::optional<bool> bool_field(const json& record, std::string_view key);
std::optional<double> number_field(const json& record, std::string_view key);
bool has_key(const json& record, std::string_view key);
std::optional<std::int64_t> as_integer(const json& value);

// Binds to ?1, ?2 ... in call order; the first failing bind is kept.
class Binder {
 public:
  explicit Binder(sqlite3_stmt* statement) : statement_(statement) {}

  Binder& text(std::string_view value);
  Binder& nullable_text(const std::optional<std::string>& value);
  Binder& integer(std::int64_t value);
  Binder& nullable_integer(const std::optional<std::int64_t>& value);
  Binder& flag(bool value) { return integer(value ? 1 : 0); }
  Binder& real(double value);
  Binder& null();
  Binder& value(const SqlValue& value);

  // The bind failure, if any, as the database's text.
  Status status() const;

 private:
  void check(int code);
  sqlite3_stmt* statement_;
  int next_ = 1;
  int failed_code_ = SQLITE_OK;
};

// Runs a write to its end.
Status run_to_end(sqlite3_stmt* statement);
// Prepare, bind (by the callback) and run a write.
template <class BindFn>
Status execute(const Connection& connection, std::string_view sql, BindFn&& bind) {
  auto statement = prepare(connection, sql);
  if (!statement.ok()) return Err(statement.error());
  Binder binder(statement->get());
  bind(binder);
  if (Status bound = binder.status(); !bound.ok()) return bound;
  return run_to_end(statement->get());
}
inline Status execute(const Connection& connection, std::string_view sql) {
  return execute(connection, sql, [](Binder&) {});
}

// Steps once: true for a row, false at the end, or the database's error.
Result<bool> step_row(sqlite3_stmt* statement);

// Prepares, binds, and reads every row with `read` (ColumnReader& -> Result<json>) into an array.
template <class BindFn, class ReadFn>
Result<json> read_list(const Connection& connection, std::string_view sql, BindFn&& bind, ReadFn&& read) {
  auto statement = prepare(connection, sql);
  if (!statement.ok()) return Err(statement.error());
  Binder binder(statement->get());
  bind(binder);
  if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
  json list = json::array();
  auto& items = list.get_ref<json::array_t&>();
  for (;;) {
    auto row = step_row(statement->get());
    if (!row.ok()) return Err(row.error());
    if (!*row) break;
    ColumnReader reader(statement->get());
    auto record = read(reader);
    if (!record.ok()) return Err(record.error());
    items.push_back(std::move(record).value());
  }
  return list;
}

// Prepares, binds, and reads the first row with `read`; JSON null when there is none.
template <class BindFn, class ReadFn>
Result<json> read_one(const Connection& connection, std::string_view sql, BindFn&& bind, ReadFn&& read) {
  auto statement = prepare(connection, sql);
  if (!statement.ok()) return Err(statement.error());
  Binder binder(statement->get());
  bind(binder);
  if (Status bound = binder.status(); !bound.ok()) return Err(bound.error());
  auto row = step_row(statement->get());
  if (!row.ok()) return Err(row.error());
  if (!*row) return json(nullptr);
  ColumnReader reader(statement->get());
  return read(reader);
}

// Builds a JSON object whose keys are added in ascending order, so each insertion is O(1).
class SortedObject {
 public:
  SortedObject() : value_(json::object()), object_(value_.get_ref<json::object_t&>()) {}
  SortedObject& add(const char* key, json value) {
    object_.emplace_hint(object_.end(), key, std::move(value));
    return *this;
  }
  json take() { return std::move(value_); }

 private:
  json value_;
  json::object_t& object_;
};

// The keys of one kind of record, made once. Each record starts as a copy of the shape, which
// takes no key comparisons and no rebalancing, and gets its values in key order.
class RecordShape {
 public:
  // `keys` in ascending byte order, each once.
  explicit RecordShape(std::initializer_list<const char*> keys) : shape_(json::object()) {
    auto& object = shape_.get_ref<json::object_t&>();
    for (const char* key : keys) object.emplace_hint(object.end(), key, nullptr);
  }

  class Filler {
   public:
    explicit Filler(const json& shape) : value_(shape), next_(value_.get_ref<json::object_t&>().begin()) {}
    // The value of the next key, which must be `key`, made from what is passed (a text view, a
    // number, a json) as it is assigned, with no copy of a text on the way.
    template <class Value>
    Filler& set([[maybe_unused]] std::string_view key, Value&& value) {
      assert(next_ != value_.get_ref<json::object_t&>().end() && next_->first == key);
      (next_++)->second = std::forward<Value>(value);
      return *this;
    }
    // The value of the next key, or JSON null (the shape's own value) when there is none.
    template <class Value>
    Filler& set([[maybe_unused]] std::string_view key, std::optional<Value> value) {
      assert(next_ != value_.get_ref<json::object_t&>().end() && next_->first == key);
      if (value) next_->second = std::move(*value);
      ++next_;
      return *this;
    }
    json take() {
      assert(next_ == value_.get_ref<json::object_t&>().end());
      return std::move(value_);
    }

   private:
    json value_;
    json::object_t::iterator next_;
  };

  Filler make() const { return Filler(shape_); }

 private:
  json shape_;
};

// The members of a record that have no column of their own (the "extra" column of favorites
// and groups): the record's other members as a compact JSON object text, or nullopt when it
// has none or is no object.
std::optional<std::string> extra_members_text(const json& record, std::span<const std::string_view> columns);
// Adds the stored members that the record read from the columns lacks; the columns win. A stored
// text that is not a JSON object is ignored, so a damaged column never hides the row.
void merge_extra_members(json& record, const std::optional<std::string>& stored);

// The current time as a signed column value.
inline std::int64_t now() {
  return static_cast<std::int64_t>(now_millis());
}

}  // namespace velmaren::db::detail

namespace velmaren::db::detail {

// Secrets at rest: the text to store for a secret, and the plain text of a stored one.
Result<std::string> seal_secret(const Connection& connection, std::string_view plain);
Result<std::string> open_secret(const Connection& connection, std::string_view stored);
bool is_sealed_secret(std::string_view stored);
// True when the first row of `sql` (bound with `id`) holds a non-empty secret in clear.
bool holds_plain_secret(const Connection& connection, std::string_view sql, std::string_view id);
// After a secret stored in clear has been replaced by its sealed form: rebuilds the file and
// empties the write-ahead log, so that no copy of the old bytes survives, neither in the log,
// nor in the old page, nor in free space an older build left unzeroed. Failures are ignored
// (the value itself is protected already).
void scrub_replaced_secret(const Connection& connection);

}  // namespace velmaren::db::detail
