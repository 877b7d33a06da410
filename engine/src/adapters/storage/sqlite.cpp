#include "adapters/storage/sqlite.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/files.hpp"

namespace vd::adapters::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kStatementCacheCapacity = 64;

const char* type_name(const Value& v) {
  switch (v.index()) {
    case 0: return "Null";
    case 1: return "Integer";
    case 2: return "Real";
    case 3: return "Text";
    default: return "Blob";
  }
}

SqliteError column_type_error(std::size_t i, const Value& v, const char* wanted) {
  return SqliteError{SQLITE_MISMATCH, "Invalid column type " + std::string(type_name(v)) + " at index: " +
                                          std::to_string(i) + ", expected " + wanted};
}

SqliteError column_range_error(std::size_t i) {
  return SqliteError{SQLITE_RANGE, "Invalid column index: " + std::to_string(i)};
}

}  // namespace

// ---- Row -------------------------------------------------------------------------------------

namespace {

// The column's value as T, or the range or type error naming `wanted`.
template <class T>
Result<T, SqliteError> column_as(const std::vector<Value>& values, std::size_t i, const char* wanted) {
  if (i >= values.size()) return fail(column_range_error(i));
  if (auto* v = std::get_if<T>(&values[i])) return *v;
  return fail(column_type_error(i, values[i], wanted));
}

// As column_as, with NULL read as absent.
template <class T>
Result<std::optional<T>, SqliteError> optional_column_as(const std::vector<Value>& values, std::size_t i,
                                                         const char* wanted) {
  if (i < values.size() && std::holds_alternative<std::monostate>(values[i])) return std::optional<T>{};
  auto v = column_as<T>(values, i, wanted);
  if (!v.ok()) return fail(std::move(v).error());
  return std::optional<T>{std::move(*v)};
}

}  // namespace

Result<std::int64_t, SqliteError> Row::get_i64(std::size_t i) const {
  return column_as<std::int64_t>(values_, i, "Integer");
}

Result<std::optional<std::int64_t>, SqliteError> Row::get_optional_i64(std::size_t i) const {
  return optional_column_as<std::int64_t>(values_, i, "Integer");
}

Result<std::string, SqliteError> Row::get_text(std::size_t i) const {
  return column_as<std::string>(values_, i, "Text");
}

Result<std::optional<std::string>, SqliteError> Row::get_optional_text(std::size_t i) const {
  return optional_column_as<std::string>(values_, i, "Text");
}

Result<Blob, SqliteError> Row::get_blob(std::size_t i) const { return column_as<Blob>(values_, i, "Blob"); }

Result<bool, SqliteError> Row::get_bool(std::size_t i) const {
  if (i >= values_.size()) return fail(column_range_error(i));
  if (auto* v = std::get_if<std::int64_t>(&values_[i])) return *v != 0;
  return fail(column_type_error(i, values_[i], "Integer"));
}

// ---- RowView ---------------------------------------------------------------------------------

namespace {

const char* column_type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

SqliteError view_type_error(std::size_t i, int type, const char* wanted) {
  return SqliteError{SQLITE_MISMATCH, "Invalid column type " + std::string(column_type_name(type)) +
                                          " at index: " + std::to_string(i) + ", expected " + wanted};
}

}  // namespace

std::size_t RowView::size() const { return static_cast<std::size_t>(::sqlite3_column_count(stmt_)); }

Result<std::int64_t, SqliteError> RowView::get_i64(std::size_t i) const {
  if (i >= size()) return fail(column_range_error(i));
  int type = ::sqlite3_column_type(stmt_, static_cast<int>(i));
  if (type != SQLITE_INTEGER) return fail(view_type_error(i, type, "Integer"));
  return static_cast<std::int64_t>(::sqlite3_column_int64(stmt_, static_cast<int>(i)));
}

Result<std::optional<std::int64_t>, SqliteError> RowView::get_optional_i64(std::size_t i) const {
  if (i >= size()) return fail(column_range_error(i));
  if (::sqlite3_column_type(stmt_, static_cast<int>(i)) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = get_i64(i);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::int64_t>{*v};
}

Result<std::string, SqliteError> RowView::get_text(std::size_t i) const {
  if (i >= size()) return fail(column_range_error(i));
  int type = ::sqlite3_column_type(stmt_, static_cast<int>(i));
  if (type != SQLITE_TEXT) return fail(view_type_error(i, type, "Text"));
  auto* p = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, static_cast<int>(i)));
  return std::string(p, static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, static_cast<int>(i))));
}

Result<std::optional<std::string>, SqliteError> RowView::get_optional_text(std::size_t i) const {
  if (i >= size()) return fail(column_range_error(i));
  if (::sqlite3_column_type(stmt_, static_cast<int>(i)) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = get_text(i);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::string>{std::move(*v)};
}

Result<bool, SqliteError> RowView::get_bool(std::size_t i) const {
  auto v = get_i64(i);
  if (!v) return fail(std::move(v).error());
  return *v != 0;
}

// ---- Connection ------------------------------------------------------------------------------

namespace {

// SQLite's text for a failure, and for one of reading or writing the file the operating
// system's own reason beside it ("disk I/O error (File too large)"), so that a full disk or a
// size limit is not taken for a damaged file. SQLite does not keep the reason on every path
// (a failed write to the write-ahead log leaves it only in `errno`), so a storage reason that
// a failing call of this operation left in `errno` (cleared before each) is taken too.
std::string error_text(sqlite3* db, int code, const char* message) {
  const int left = errno;
  std::string text = message != nullptr ? message : ::sqlite3_errstr(code);
  const int primary = code & 0xff;
  if (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN) return text;
  int os = db != nullptr ? ::sqlite3_system_errno(db) : 0;
  const bool storage_reason = left == EFBIG || left == ENOSPC || left == EDQUOT || left == EIO || left == EROFS;
  if (os == 0 && storage_reason) os = left;
  if (os != 0) text += " (" + errno_text(os) + ")";
  return text;
}

}  // namespace

// Marks the connection in use for one operation; a second operation while one is running is a
// programming error and stops the process.
class Connection::Busy {
 public:
  explicit Busy(const Connection& c) : flag_(*c.in_use_) {
    if (flag_.exchange(true)) {
      std::fputs("sqlite connection used by two operations at once\n", stderr);
      std::abort();
    }
  }
  ~Busy() { flag_.store(false); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<bool>& flag_;
};

Result<Connection, SqliteError> Connection::connect(const std::filesystem::path& path, bool read_only) {
  sqlite3* db = nullptr;
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  flags |= SQLITE_OPEN_NOMUTEX;
  // SQLite reads a name that begins with "file:" as a URI (query parameters and all); a
  // relative path is anchored at "./" so that a caller's path is only ever a path.
  // ":memory:" keeps its meaning.
  const bool as_given = path.is_absolute() || path.empty() || path.native() == ":memory:";
  const std::string name = as_given ? path.native() : "./" + path.native();
  errno = 0;
  int rc = ::sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError e{rc, error_text(db, rc, db != nullptr ? ::sqlite3_errmsg(db) : nullptr)};
    ::sqlite3_close(db);
    return fail(std::move(e));
  }
  ::sqlite3_extended_result_codes(db, 1);
  ::sqlite3_busy_timeout(db, kBusyTimeoutMs);
  Connection c(db);
  if (auto r = c.execute_batch("PRAGMA foreign_keys = ON;"); !r.ok()) return fail(std::move(r).error());
  return c;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), in_use_(std::move(other.in_use_)) {
  other.cache_.clear();
  other.in_use_ = std::make_unique<std::atomic<bool>>(false);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
    in_use_ = std::move(other.in_use_);
    other.in_use_ = std::make_unique<std::atomic<bool>>(false);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  for (auto& [sql, stmt] : cache_) ::sqlite3_finalize(stmt);
  cache_.clear();
  if (db_ != nullptr) ::sqlite3_close_v2(db_);  // a failure to close is ignored
  db_ = nullptr;
}

SqliteError Connection::last_error(int code) const {
  return SqliteError{code, error_text(db_, code, db_ != nullptr ? ::sqlite3_errmsg(db_) : nullptr)};
}

Result<void, SqliteError> Connection::execute_batch(std::string_view sql) {
  Busy busy(*this);
  std::string text(sql);
  char* message = nullptr;
  errno = 0;
  int rc = ::sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError e{rc, error_text(db_, rc, message)};
    ::sqlite3_free(message);
    return fail(std::move(e));
  }
  return {};
}

Result<sqlite3_stmt*, SqliteError> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) {
    ::sqlite3_reset(it->second);
    ::sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = ::sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                &tail);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  if (stmt == nullptr) return fail(SqliteError{SQLITE_MISUSE, "empty statement"});
  // A statement text holding more than one statement is refused: only the first would run.
  for (const char* p = tail; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
      ::sqlite3_finalize(stmt);
      return fail(SqliteError{SQLITE_MISUSE, "Multiple statements provided"});
    }
  }
  if (cache_.size() >= kStatementCacheCapacity) {
    for (auto& [s, st] : cache_) ::sqlite3_finalize(st);
    cache_.clear();
  }
  cache_.emplace(std::move(key), stmt);
  return stmt;
}

Result<void, SqliteError> Connection::bind(sqlite3_stmt* stmt, const Arguments& args) {
  int expected = ::sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(expected) != args.values().size()) {
    return fail(SqliteError{SQLITE_RANGE, "Wrong number of parameters passed to query. Got " +
                                              std::to_string(args.values().size()) + ", needed " +
                                              std::to_string(expected)});
  }
  int index = 1;
  for (const Value& v : args.values()) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = ::sqlite3_bind_null(stmt, index);
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      rc = ::sqlite3_bind_int64(stmt, index, *i);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = ::sqlite3_bind_double(stmt, index, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      rc = ::sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&v)) {
      rc = ::sqlite3_bind_blob64(stmt, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return fail(last_error(rc));
    ++index;
  }
  return {};
}

Result<std::vector<Row>, SqliteError> Connection::run(std::string_view sql, const Arguments& args, std::size_t limit,
                                                      std::uint64_t* changes) {
  if (args.error()) return fail(*args.error());
  Busy busy(*this);
  auto prepared = prepare_cached(sql);
  if (!prepared.ok()) return fail(std::move(prepared).error());
  sqlite3_stmt* stmt = *prepared;
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { ::sqlite3_reset(s); ::sqlite3_clear_bindings(s); }
  } reset{stmt};
  VD_TRY(bind(stmt, args));
  std::vector<Row> rows;
  const int columns = ::sqlite3_column_count(stmt);
  for (;;) {
    errno = 0;
    int rc = ::sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(last_error(rc));
    if (limit != 0 && rows.size() >= limit) break;
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (::sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(::sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: values.emplace_back(::sqlite3_column_double(stmt, c)); break;
        case SQLITE_TEXT: {
          auto* p = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, c));
          values.emplace_back(std::string(p, static_cast<std::size_t>(::sqlite3_column_bytes(stmt, c))));
          break;
        }
        case SQLITE_BLOB: {
          auto* p = static_cast<const char*>(::sqlite3_column_blob(stmt, c));
          std::size_t n = static_cast<std::size_t>(::sqlite3_column_bytes(stmt, c));
          values.emplace_back(Blob{p != nullptr ? std::string(p, n) : std::string()});
          break;
        }
        default: values.emplace_back(std::monostate{}); break;
      }
    }
    rows.emplace_back(std::move(values));
  }
  if (changes != nullptr) *changes = static_cast<std::uint64_t>(::sqlite3_changes64(db_));
  return rows;
}

Result<std::uint64_t, SqliteError> Connection::execute(std::string_view sql, const Arguments& args) {
  std::uint64_t changes = 0;
  auto r = run(sql, args, 0, &changes);
  if (!r.ok()) return fail(std::move(r).error());
  return changes;
}

Result<Row, SqliteError> Connection::fetch_one(std::string_view sql, const Arguments& args) {
  auto r = run(sql, args, 1, nullptr);
  if (!r.ok()) return fail(std::move(r).error());
  if (r->empty()) return fail(SqliteError{SQLITE_NOTFOUND, std::string(kNoRowsText)});
  return std::move(r->front());
}

Result<std::optional<Row>, SqliteError> Connection::fetch_optional(std::string_view sql, const Arguments& args) {
  auto r = run(sql, args, 1, nullptr);
  if (!r.ok()) return fail(std::move(r).error());
  if (r->empty()) return std::optional<Row>{};
  return std::optional<Row>{std::move(r->front())};
}

Result<std::vector<Row>, SqliteError> Connection::fetch_all(std::string_view sql, const Arguments& args) {
  return run(sql, args, 0, nullptr);
}

Result<void, SqliteError> Connection::for_each_row(std::string_view sql, const Arguments& args,
                                                   const std::function<bool(const RowView&)>& on_row) {
  if (args.error()) return fail(*args.error());
  Busy busy(*this);
  auto prepared = prepare_cached(sql);
  if (!prepared.ok()) return fail(std::move(prepared).error());
  sqlite3_stmt* stmt = *prepared;
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { ::sqlite3_reset(s); ::sqlite3_clear_bindings(s); }
  } reset{stmt};
  VD_TRY(bind(stmt, args));
  const RowView view(stmt);
  for (;;) {
    errno = 0;
    int rc = ::sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(last_error(rc));
    if (!on_row(view)) return {};
  }
}

Result<Transaction, SqliteError> Connection::transaction() {
  VD_TRY(execute_batch("BEGIN IMMEDIATE"));
  return Transaction(this);
}

Connection::Raw Connection::connection() {
  if (in_use_->exchange(true)) {
    std::fputs("sqlite connection used by two operations at once\n", stderr);
    std::abort();
  }
  return Raw(this, db_);
}

Connection::Raw::~Raw() { owner_->in_use_->store(false); }

// ---- Transaction -----------------------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), finished_(other.finished_) {}

Transaction::~Transaction() { rollback_quietly(); }

void Transaction::rollback_quietly() {
  if (connection_ != nullptr && !finished_) (void)connection_->execute_batch("ROLLBACK");
  connection_ = nullptr;
}

Result<void, SqliteError> Transaction::commit() && {
  auto r = connection_->execute_batch("COMMIT");
  if (r.ok()) finished_ = true;
  rollback_quietly();
  return r;
}

Result<void, SqliteError> Transaction::rollback() && {
  auto r = connection_->execute_batch("ROLLBACK");
  if (r.ok()) finished_ = true;
  rollback_quietly();
  return r;
}

}  // namespace vd::adapters::sqlite
