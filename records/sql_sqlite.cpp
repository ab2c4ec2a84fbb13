// The SQLite side of TSqlConnection: one file, shared by the station's
// processes through SQLite's locks (write-ahead log, waits for a writer).
#include <sqlite3.h>

#include <charconv>
#include <cstdlib>

#include "records/sql.h"

namespace mpu::records {

// NULL gives 0, a double is truncated toward zero (3.9 gives 3), and text is parsed from its start
// and stops at the first non-digit ("12ab" and "12.5" give 12). Text with no leading digits, or
// out of range, leaves `out` at 0.
std::int64_t AsInt(const SqlValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

// Text that strtod cannot read gives 0, as NULL does.
double AsDouble(const SqlValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

// A double goes through std::to_string, which writes six decimals (1.5 gives "1.500000"); NULL
// gives an empty string.
std::string AsText(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

bool IsNull(const SqlValue& v) {
  return std::holds_alternative<std::monostate>(v);
}

// Single- and double-quoted spans are copied unchanged, and a quote ends at the next identical
// character, so a doubled '' closes and reopens the span. For example, "a = ? AND b = '?' AND c =
// ?" becomes "a = $1 AND b = '?' AND c = $2".
std::string NumberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  char quote = 0;
  for (const char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$' + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Errors that another try may not meet: locks held too long, a full or
// failing disk, a file that cannot be opened now.
bool Transient(int rc) {
  // Masking with 0xFF maps an extended result code to its primary code, so for example every I/O
  // error variant counts as SQLITE_IOERR.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

class TSqliteConnection : public TSqlConnection {
 public:
  explicit TSqliteConnection(sqlite3* db) : FDb(db) {}
  ~TSqliteConnection() override { sqlite3_close_v2(FDb); }

  Dialect Kind() const override { return Dialect::Sqlite; }

  bool BeginWrite(SqlError& error) override { return Exec("BEGIN IMMEDIATE", error); }

  bool Run(std::string_view sql, const std::vector<SqlValue>& params, const RowFn& rows,
           std::int64_t* changed, SqlError& error) override {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in `sql` is compiled; any text after it is not run.
    int rc = sqlite3_prepare_v2(FDb, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, error);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const SqlValue& p = params[i];
      if (const auto* v = std::get_if<std::int64_t>(&p))
        rc = sqlite3_bind_int64(stmt, at, *v);
      else if (const auto* d = std::get_if<double>(&p))
        rc = sqlite3_bind_double(stmt, at, *d);
      else if (const auto* s = std::get_if<std::string>(&p))
        rc = sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      else
        rc = sqlite3_bind_null(stmt, at);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Fail(rc, error);
      }
    }
    bool reading = true;
    Row row;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // Without a callback, rows are still stepped through so the statement runs to its end.
      if (!rows || !reading) continue;
      const int columns = sqlite3_column_count(stmt);
      row.assign(static_cast<std::size_t>(columns), SqlValue{});
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            row[c] = static_cast<std::int64_t>(sqlite3_column_int64(stmt, c));
            break;
          case SQLITE_FLOAT:
            row[c] = sqlite3_column_double(stmt, c);
            break;
          case SQLITE_NULL:
            row[c] = std::monostate{};
            break;
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row[c] = std::string(text ? text : "",
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
          }
        }
      }
      // Stopping leaves rc at SQLITE_ROW; because `reading` is false, the check below does not
      // treat that as an error, and the statement is finalized unfinished.
      if (!rows(row)) {
        reading = false;
        break;
      }
    }
    if (reading && rc != SQLITE_DONE) {
      sqlite3_finalize(stmt);
      return Fail(rc, error);
    }
    // For an INSERT ... ON CONFLICT DO NOTHING, this count lets Add tell a new run (1) from a
    // duplicate (0).
    if (changed) *changed = sqlite3_changes(FDb);
    sqlite3_finalize(stmt);
    return true;
  }

 private:
  bool Fail(int rc, SqlError& error) {
    error.Unreachable = Transient(rc);
    error.Message = sqlite3_errmsg(FDb);
    return false;
  }

  sqlite3* FDb;
};

}  // namespace

std::unique_ptr<TSqlConnection> OpenSqlite(const std::string& path, bool create, SqlError& error) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a missing file fails with CANTOPEN instead of creating an empty
  // store.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // CANTOPEN is in Transient, so a missing store without `create` is reported as Unreachable,
    // with the clearer message set below.
    error.Unreachable = Transient(rc);
    error.Message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN && !create)
      error.Message = "no store in " + path + " (nothing was stored there)";
    // sqlite3_open_v2 may return a handle even when it fails, so it is closed here; closing a null
    // handle does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Other writers' locks are waited for up to 10000 ms before SQLITE_BUSY is returned.
  sqlite3_busy_timeout(db, 10000);
  // Result codes stay primary, which the checks in Transient and OpenSqlite compare against.
  sqlite3_extended_result_codes(db, 0);
  auto connection = std::make_unique<TSqliteConnection>(db);
  // Readers and one writer at a time without blocking each other; every
  // commit reaches the disk before it returns.
  if (!connection->Exec("PRAGMA journal_mode=WAL", error) ||
      !connection->Exec("PRAGMA synchronous=FULL", error))
    return nullptr;
  return connection;
}

}  // namespace mpu::records
