// One connection to a store's database, SQLite or PostgreSQL, behind the
// few calls the store needs: statements with parameters, rows streamed to
// a callback (a large export never sits in memory), transactions. The
// statements are written once with "?" placeholders; the PostgreSQL side
// numbers them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mpu::records {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A value as a number or text (0 or "" for NULL; text numbers converted).
std::int64_t AsInt(const SqlValue& v);
double AsDouble(const SqlValue& v);
std::string AsText(const SqlValue& v);
bool IsNull(const SqlValue& v);

struct SqlError {
  // The store could not be reached or stopped answering (server down,
  // connection lost, file not openable, locked for too long): worth trying
  // again later. Otherwise the statement was refused (permission, a bad
  // record, a newer schema).
  bool Unreachable = false;
  std::string Message;
};

enum class Dialect { Sqlite, Postgres };

class TSqlConnection {
 public:
  using Row = std::vector<SqlValue>;
  // Return false to stop reading rows.
  using RowFn = std::function<bool(const Row&)>;

  virtual ~TSqlConnection() = default;
  virtual Dialect Kind() const = 0;
  // Runs one statement. `rows` receives each row of a query; `changed`
  // (when given) the number of rows a statement inserted or changed.
  virtual bool Run(std::string_view sql, const std::vector<SqlValue>& params, const RowFn& rows,
                   std::int64_t* changed, SqlError& error) = 0;

  bool Exec(std::string_view sql, SqlError& error, const std::vector<SqlValue>& params = {}) {
    return Run(sql, params, nullptr, nullptr, error);
  }
  // Starts a transaction that writes: SQLite takes the write lock at once
  // (BEGIN IMMEDIATE), so that two writers queue instead of failing.
  virtual bool BeginWrite(SqlError& error) = 0;
  bool Commit(SqlError& error) { return Exec("COMMIT", error); }
  void Rollback() {
    SqlError ignored;
    Exec("ROLLBACK", ignored);
  }
};

// Opens a SQLite database file; `create`: create the file when missing.
// Waits up to 10 s for another writer's lock.
std::unique_ptr<TSqlConnection> OpenSqlite(const std::string& path, bool create, SqlError& error);
// Connects with a libpq URI. Unless the URI says otherwise the connection
// attempt gives up after 5 s and a silent server is noticed after 10 s.
std::unique_ptr<TSqlConnection> OpenPostgres(const std::string& uri, SqlError& error);

// "?" placeholders outside quoted text as $1, $2, ...
std::string NumberPlaceholders(std::string_view sql);

}  // namespace mpu::records
