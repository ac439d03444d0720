/*
 * Implements the row and record helpers of the database layer. ColumnReader checks each column's
 * stored type and UTF-8 before handing out a value, while the field helpers take typed values
 * leniently from a JSON record. Binder binds to numbered parameters in call order and keeps the
 * first failure until status() is asked; execute, read_list and read_one combine it with step_row
 * and run_to_end. The secret helpers hand sealing to the connection's sealer. The extra-members
 * pair carries record members that have no column through one JSON text column.
 */
#include "db/record_mapping.h"

#include <cmath>
#include <limits>

#include "core/text.h"
#include "db/records.h"
#include "db/secret_store.h"

namespace velmaren::db::detail {

namespace {

// Names used only in error texts; any code outside the five storage classes reads "Unknown".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    case SQLITE_NULL:
      return "Null";
    default:
      return "Unknown";
  }
}

// sqlite3_column_name can return nullptr, for example when out of memory, so "?" keeps the error
// text well formed.
const char* column_name(sqlite3_stmt* statement, int index) {
  const char* name = sqlite3_column_name(statement, index);
  return name != nullptr ? name : "?";
}

}  // namespace

std::string last_error(sqlite3* handle) {
  if (handle == nullptr) return "database connection is not open";
  const char* message = sqlite3_errmsg(handle);
  return message != nullptr ? message : "unknown database error";
}

// Only the first failure is recorded, so the reported error names the first bad column.
void ColumnReader::fail_type(int index, int stored_type) {
  if (!error_.empty()) return;
  error_ = std::string("Invalid column type ") + type_name(stored_type) +
           " at index: " + std::to_string(index) + ", name: " + column_name(statement_, index);
}

// One call fetches the column's value and its own getters read it: each sqlite3_column_*
// getter would repeat the statement's checks. The value is an unprotected one, which is safe
// because a connection is used by one thread at a time (the db lock) and has no mutex of its own.
sqlite3_value* ColumnReader::expect(int index, int type, bool nullable) {
  // The index is checked before sqlite3_column_value so that an out-of-range index becomes an
  // error text.
  if (!error_.empty()) return nullptr;
  if (index < 0 || index >= column_count_) {
    error_ = "Invalid column index: " + std::to_string(index);
    return nullptr;
  }
  sqlite3_value* value = sqlite3_column_value(statement_, index);
  const int stored = sqlite3_value_type(value);
  // NULL in a nullable column returns nullptr without setting an error, and callers tell this
  // apart from a failure by error_. No type conversion happens before the check. A REAL column
  // accepts an INTEGER, so 3 reads as 3.0, but text "5" in an INTEGER column fails.
  if (stored == SQLITE_NULL && nullable) return nullptr;
  if (stored == type || (type == SQLITE_FLOAT && stored == SQLITE_INTEGER)) return value;
  fail_type(index, stored);
  return nullptr;
}

std::string_view ColumnReader::read_text(sqlite3_value* value, int index) {
  // sqlite3_value_text is called before sqlite3_value_bytes so the byte count is that of the UTF-8
  // form. A nullptr is read as empty text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  const std::string_view text =
      bytes != nullptr ? std::string_view(bytes, static_cast<std::size_t>(size)) : "";
  // On invalid UTF-8 an empty view is returned, the same as valid empty text; only error_ tells
  // the two apart.
  if (!is_valid_utf8(text)) {
    error_ =
        "Invalid UTF-8 text at index: " + std::to_string(index) + ", name: " + column_name(statement_, index);
    return {};
  }
  return text;
}

std::string_view ColumnReader::text_view(int index) {
  sqlite3_value* value = expect(index, SQLITE_TEXT, false);
  return value != nullptr ? read_text(value, index) : std::string_view();
}

std::optional<std::string_view> ColumnReader::nullable_text_view(int index) {
  sqlite3_value* value = expect(index, SQLITE_TEXT, true);
  if (value == nullptr) return std::nullopt;
  const std::string_view text = read_text(value, index);
  // This check is needed because read_text gives an empty view both for an empty text and for a
  // failure.
  if (!error_.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> ColumnReader::nullable_text(int index) {
  auto value = nullable_text_view(index);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::int64_t ColumnReader::integer(int index) {
  sqlite3_value* value = expect(index, SQLITE_INTEGER, false);
  // 0 is the neutral value after a failure or a NULL.
  return value != nullptr ? sqlite3_value_int64(value) : 0;
}

std::optional<std::int64_t> ColumnReader::nullable_integer(int index) {
  sqlite3_value* value = expect(index, SQLITE_INTEGER, true);
  if (value == nullptr) return std::nullopt;
  return sqlite3_value_int64(value);
}

bool ColumnReader::flag(int index) {
  // Only 1 is true: 2 gives false, and NULL fails the read.
  return integer(index) == 1;
}

double ColumnReader::real(int index) {
  sqlite3_value* value = expect(index, SQLITE_FLOAT, false);
  return value != nullptr ? sqlite3_value_double(value) : 0.0;
}

json ColumnReader::nullable_text_json(int index) {
  auto value = nullable_text_view(index);
  return value ? json(*value) : json(nullptr);
}

json ColumnReader::nullable_integer_json(int index) {
  auto value = nullable_integer(index);
  return value ? json(*value) : json(nullptr);
}

namespace {
// A record that is not an object gives nullptr, so every field helper treats all of its keys as
// missing.
const json* find(const json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto& object = record.get_ref<const json::object_t&>();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}
}  // namespace

bool has_key(const json& record, std::string_view key) {
  return find(record, key) != nullptr;
}

std::optional<std::int64_t> as_integer(const json& value) {
  // nlohmann's parser stores non-negative integers as unsigned, hence the second branch. For
  // example, 5 gives 5, 2^63 gives nullopt, and 1.0 gives nullopt because it is a float.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_field(const json& record, std::string_view key) {
  const json* value = find(record, key);
  if (value == nullptr) return std::nullopt;
  return as_integer(*value);
}

std::optional<bool> bool_field(const json& record, std::string_view key) {
  const json* value = find(record, key);
  // Only JSON true or false count; 1 or "true" is missing.
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> number_field(const json& record, std::string_view key) {
  const json* value = find(record, key);
  // Any JSON number, integer or not, is converted to double.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// next_ advances even after a failed bind, so later values keep their parameter positions.
void Binder::check(int code) {
  if (code != SQLITE_OK && failed_code_ == SQLITE_OK) failed_code_ = code;
  ++next_;
}

Binder& Binder::text(std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may be destroyed right after
  // the call.
  check(sqlite3_bind_text64(statement_, next_, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Binder& Binder::nullable_text(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}

Binder& Binder::integer(std::int64_t value) {
  check(sqlite3_bind_int64(statement_, next_, value));
  return *this;
}

Binder& Binder::nullable_integer(const std::optional<std::int64_t>& value) {
  return value ? integer(*value) : null();
}

Binder& Binder::real(double value) {
  // A bound NaN would be stored as NULL and break the NOT NULL columns; store 0 instead.
  check(sqlite3_bind_double(statement_, next_, std::isnan(value) ? 0.0 : value));
  return *this;
}

Binder& Binder::null() {
  check(sqlite3_bind_null(statement_, next_));
  return *this;
}

// The cases bind, in turn, null, integer, real, text and a flag.
Binder& Binder::value(const SqlValue& value) {
  switch (value.index()) {
    case 0:
      return null();
    case 1:
      return integer(std::get<1>(value));
    case 2:
      return real(std::get<2>(value));
    case 3:
      return text(std::get<3>(value));
    default:
      return flag(std::get<4>(value));
  }
}

// The text comes from the connection's last error, not from failed_code_.
Status Binder::status() const {
  if (failed_code_ == SQLITE_OK) return {};
  return Err(last_error(sqlite3_db_handle(statement_)));
}

// Rows produced by the statement are discarded. Any code other than ROW or DONE ends the run with
// the connection's error.
Status run_to_end(sqlite3_stmt* statement) {
  for (;;) {
    const int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) return {};
    if (code != SQLITE_ROW) return Err(last_error(sqlite3_db_handle(statement)));
  }
}

Result<bool> step_row(sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return Err(last_error(sqlite3_db_handle(statement)));
}

// The sealer receives a callback that reports whether any sealed secret is already stored in the
// three places queried below. What it does with the answer is the sealer's own.
Result<std::string> seal_secret(const Connection& connection, std::string_view plain) {
  return connection.sealer().seal(plain, [&connection]() -> Result<bool> {
    // Every place a sealed secret is kept: this device's private key, the session keys and the
    // personal key among the settings.
    auto statement = prepare(connection,
                             "SELECT EXISTS (SELECT 1 FROM identity_keys WHERE private_key LIKE 'enc:v1:%') "
                             "OR EXISTS (SELECT 1 FROM device_keys WHERE aes_key LIKE 'enc:v1:%') "
                             "OR EXISTS (SELECT 1 FROM settings WHERE value LIKE 'enc:v1:%')");
    if (!statement.ok()) return Err(statement.error());
    auto row = step_row(statement->get());
    if (!row.ok()) return Err(row.error());
    // Empty tables make every EXISTS false; a missing row also gives false.
    return *row && sqlite3_column_int(statement->get(), 0) != 0;
  });
}

Result<std::string> open_secret(const Connection& connection, std::string_view stored) {
  return connection.sealer().unseal(stored);
}

bool is_sealed_secret(std::string_view stored) {
  return SecretSealer::is_sealed(stored);
}

// A failed prepare, a failed step, no row, or a non-text value such as NULL all give false. Only a
// non-empty text that is not in sealed form gives true.
bool holds_plain_secret(const Connection& connection, std::string_view sql, std::string_view id) {
  auto statement = prepare(connection, sql);
  if (!statement.ok()) return false;
  Binder binder(statement->get());
  binder.text(id);
  auto row = step_row(statement->get());
  if (!row.ok() || !*row || sqlite3_column_type(statement->get(), 0) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
  const std::string_view stored(text != nullptr ? text : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 0)));
  return !stored.empty() && !is_sealed_secret(stored);
}

// The checkpoint runs after VACUUM so the pages VACUUM wrote go from the log into the file before
// the log is truncated.
void scrub_replaced_secret(const Connection& connection) {
  (void)execute(connection, "VACUUM");
  (void)execute(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Each member is compared against every column name. For example, {id, name, color} with columns
// {id, name} gives the text of {"color": ...}. No extra members gives nullopt, so the column is
// stored NULL.
std::optional<std::string> extra_members_text(const json& record, std::span<const std::string_view> columns) {
  if (!record.is_object()) return std::nullopt;
  json extra = json::object();
  for (const auto& member : record.items()) {
    bool is_column = false;
    for (std::string_view column : columns) is_column = is_column || member.key() == column;
    if (!is_column) extra[member.key()] = member.value();
  }
  if (extra.empty()) return std::nullopt;
  return dump_json(extra);
}

void merge_extra_members(json& record, const std::optional<std::string>& stored) {
  if (!stored || !record.is_object()) return;
  // Parsing without exceptions yields a discarded value on bad text, which fails the object check
  // and is ignored.
  json extra = json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!extra.is_object()) return;
  for (auto& member : extra.items()) {
    // Keys already present in the record, which come from the columns, are never overwritten.
    if (!record.contains(member.key())) record[member.key()] = std::move(member.value());
  }
}

}  // namespace velmaren::db::detail

namespace velmaren::db {

// The merge is shallow. For example, record {a: {x: 1}} patched with {a: {y: 2}} gets a = {y: 2}.
// A null in the patch overwrites with null. If either argument is not an object, nothing happens.
void merge_json_object(json& record, const json& patch) {
  if (!record.is_object() || !patch.is_object()) return;
  for (const auto& [key, value] : patch.items()) record[key] = value;
}

}  // namespace velmaren::db
