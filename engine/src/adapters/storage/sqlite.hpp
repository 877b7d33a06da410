#pragma once
// A thin synchronous wrapper over one SQLite connection: parameterised statements through a
// per-connection statement cache, typed row reads, batches, and immediate write transactions
// that roll back unless committed. Errors are SQLite's own, passed on unchanged.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vd::adapters::sqlite {

// A failure reported by SQLite: its result code and message.
struct SqliteError {
  int code = 0;
  std::string text{};
};

struct Blob {
  std::string bytes{};
  bool operator==(const Blob&) const = default;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// The positional arguments of one statement (?1, ?2, ... in the order added). Building can
// fail; a list that failed carries its error and no statement runs with it.
class Arguments {
 public:
  Arguments() = default;
  Arguments(std::initializer_list<Value> values) : values_(values) {}

  Arguments& add(std::int64_t v) { values_.emplace_back(v); return *this; }
  Arguments& add(std::string_view v) { values_.emplace_back(std::string(v)); return *this; }
  Arguments& add(const char* v) { return add(std::string_view(v)); }
  Arguments& add(bool v) { values_.emplace_back(std::int64_t{v ? 1 : 0}); return *this; }
  Arguments& add(Blob v) { values_.emplace_back(std::move(v)); return *this; }
  Arguments& add(std::optional<std::int64_t> v) {
    if (v) values_.emplace_back(*v); else values_.emplace_back(std::monostate{});
    return *this;
  }
  Arguments& add_null() { values_.emplace_back(std::monostate{}); return *this; }
  // Marks the list as failed; statements given it return this error without running.
  Arguments& fail(SqliteError e) { error_ = std::move(e); return *this; }

  const std::vector<Value>& values() const { return values_; }
  const std::optional<SqliteError>& error() const { return error_; }

 private:
  std::vector<Value> values_{};
  std::optional<SqliteError> error_{};
};

// One result row, copied out of the statement. Typed reads fail on NULL where a value is
// required and on a value of another type.
class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
  std::size_t size() const { return values_.size(); }
  const Value& at(std::size_t i) const { return values_.at(i); }

  Result<std::int64_t, SqliteError> get_i64(std::size_t i) const;
  Result<std::optional<std::int64_t>, SqliteError> get_optional_i64(std::size_t i) const;
  Result<std::string, SqliteError> get_text(std::size_t i) const;
  Result<std::optional<std::string>, SqliteError> get_optional_text(std::size_t i) const;
  Result<Blob, SqliteError> get_blob(std::size_t i) const;
  Result<bool, SqliteError> get_bool(std::size_t i) const;

 private:
  std::vector<Value> values_;
};

// The current row of a running statement, read in place (valid only inside the callback of
// `Connection::for_each_row`). Same typed reads as Row.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::size_t size() const;
  Result<std::int64_t, SqliteError> get_i64(std::size_t i) const;
  Result<std::optional<std::int64_t>, SqliteError> get_optional_i64(std::size_t i) const;
  Result<std::string, SqliteError> get_text(std::size_t i) const;
  Result<std::optional<std::string>, SqliteError> get_optional_text(std::size_t i) const;
  Result<bool, SqliteError> get_bool(std::size_t i) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection;

// A write transaction begun with "BEGIN IMMEDIATE". Unless committed or rolled back
// successfully, it is rolled back when it ends.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void, SqliteError> commit() &&;
  Result<void, SqliteError> rollback() &&;

 private:
  friend class Connection;
  explicit Transaction(Connection* connection) : connection_(connection) {}
  void rollback_quietly();

  Connection* connection_;
  bool finished_ = false;
};

class Connection {
 public:
  // Opens `path` read-only (never creating it) or read-write (creating it), with foreign keys
  // on and a 5-second busy time-out. ":memory:" opens a private in-memory database.
  static Result<Connection, SqliteError> connect(const std::filesystem::path& path, bool read_only);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<void, SqliteError> execute_batch(std::string_view sql);
  Result<std::uint64_t, SqliteError> execute(std::string_view sql, const Arguments& args = {});
  Result<Row, SqliteError> fetch_one(std::string_view sql, const Arguments& args = {});
  Result<std::optional<Row>, SqliteError> fetch_optional(std::string_view sql, const Arguments& args = {});
  Result<std::vector<Row>, SqliteError> fetch_all(std::string_view sql, const Arguments& args = {});
  // Runs a statement and hands each row to `on_row` in place, without copying the result;
  // `on_row` returns false to stop early.
  Result<void, SqliteError> for_each_row(std::string_view sql, const Arguments& args,
                                         const std::function<bool(const RowView&)>& on_row);
  Result<Transaction, SqliteError> transaction();

  // Direct access to the client connection; counts as an operation in progress until the
  // returned handle ends.
  class Raw {
   public:
    ~Raw();
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    sqlite3* get() const { return db_; }

   private:
    friend class Connection;
    Raw(Connection* owner, sqlite3* db) : owner_(owner), db_(db) {}
    Connection* owner_;
    sqlite3* db_;
  };
  Raw connection();

  // The text SQLite reports when fetch_one finds no row.
  static constexpr std::string_view kNoRowsText = "Query returned no rows";

 private:
  class Busy;
  friend class Transaction;
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  Result<sqlite3_stmt*, SqliteError> prepare_cached(std::string_view sql);
  Result<void, SqliteError> bind(sqlite3_stmt* stmt, const Arguments& args);
  // Runs a prepared statement, collecting up to `limit` rows (0 = all).
  Result<std::vector<Row>, SqliteError> run(std::string_view sql, const Arguments& args, std::size_t limit,
                                            std::uint64_t* changes);
  SqliteError last_error(int code) const;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_{};
  std::unique_ptr<std::atomic<bool>> in_use_ = std::make_unique<std::atomic<bool>>(false);
};

}  // namespace vd::adapters::sqlite
