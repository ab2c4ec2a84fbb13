// The PostgreSQL side of TSqlConnection, on libpq. Query rows come one at a
// time (single-row mode), so an export of a year is never held in memory.
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/sql.h"

namespace mpu::records {
namespace {

// Type oids of the columns the store reads (pg_type.h).
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class TPostgresConnection : public TSqlConnection {
 public:
  explicit TPostgresConnection(PGconn* conn) : FConn(conn) {}
  ~TPostgresConnection() override { PQfinish(FConn); }

  Dialect Kind() const override { return Dialect::Postgres; }

  bool BeginWrite(SqlError& error) override { return Exec("BEGIN", error); }

  bool Run(std::string_view sql, const std::vector<SqlValue>& params, const RowFn& rows,
           std::int64_t* changed, SqlError& error) override {
    const std::string text = NumberPlaceholders(sql);
    std::vector<std::string> values(params.size());
    std::vector<const char*> pointers(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (IsNull(params[i])) continue;
      if (const auto* d = std::get_if<double>(&params[i])) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        values[i] = buffer;
      } else {
        values[i] = AsText(params[i]);
      }
      pointers[i] = values[i].c_str();
    }
    const int n = static_cast<int>(params.size());
    if (!rows) {
      PGresult* result =
          PQexecParams(FConn, text.c_str(), n, nullptr, pointers.data(), nullptr, nullptr, 0);
      const ExecStatusType status = PQresultStatus(result);
      const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
      if (!ok)
        Fail(result, error);
      else if (changed)
        *changed = std::atoll(PQcmdTuples(result));
      PQclear(result);
      return ok;
    }
    if (!PQsendQueryParams(FConn, text.c_str(), n, nullptr, pointers.data(), nullptr, nullptr, 0)) {
      Fail(nullptr, error);
      return false;
    }
    PQsetSingleRowMode(FConn);
    bool ok = true, reading = true;
    Row row;
    // Every result is taken, also after an error or a stop, so that the
    // connection is ready for the next statement.
    while (PGresult* result = PQgetResult(FConn)) {
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_SINGLE_TUPLE && reading) {
        const int columns = PQnfields(result);
        row.assign(static_cast<std::size_t>(columns), SqlValue{});
        for (int c = 0; c < columns; ++c) {
          if (PQgetisnull(result, 0, c)) continue;
          const char* v = PQgetvalue(result, 0, c);
          switch (PQftype(result, c)) {
            case kInt8Oid:
            case kInt2Oid:
            case kInt4Oid:
            case kOidOid:
              row[c] = static_cast<std::int64_t>(std::atoll(v));
              break;
            case kFloat4Oid:
            case kFloat8Oid:
            case kNumericOid:
              row[c] = std::strtod(v, nullptr);
              break;
            case kBoolOid:
              row[c] = static_cast<std::int64_t>(v[0] == 't');
              break;
            default:
              row[c] = std::string(v, static_cast<std::size_t>(PQgetlength(result, 0, c)));
          }
        }
        reading = rows(row);
      } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK &&
                 status != PGRES_COMMAND_OK && ok) {
        ok = false;
        Fail(result, error);
      }
      PQclear(result);
    }
    if (ok && PQstatus(FConn) == CONNECTION_BAD) {
      ok = false;
      Fail(nullptr, error);
    }
    return ok;
  }

 private:
  void Fail(const PGresult* result, SqlError& error) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = state ? state : "";
    // Connection failures (08), shutdowns and crashes (57P), a full disk or
    // too many connections (53) and lock waits given up (55P03) pass; the
    // rest (permissions, constraints, syntax) is the statement's.
    // An error without a SQLSTATE is libpq's own: the connection failed.
    error.Unreachable = PQstatus(FConn) == CONNECTION_BAD || sqlstate.empty() ||
                        sqlstate.rfind("08", 0) == 0 || sqlstate.rfind("57P", 0) == 0 ||
                        sqlstate.rfind("53", 0) == 0 || sqlstate == "55P03";
    error.Message = Trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                                    : PQerrorMessage(FConn));
    if (error.Message.empty()) error.Message = "the server did not answer";
  }

  PGconn* FConn;
};

}  // namespace

std::unique_ptr<TSqlConnection> OpenPostgres(const std::string& uri, SqlError& error) {
  // Defaults first: what the URI names itself replaces them.
  const char* keys[] = {"connect_timeout",     "tcp_user_timeout", "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "application_name",
                        "client_encoding",     "dbname",           nullptr};
  const char* values[] = {"5",    "10000",     "10",   "5", "2", "aldrane-mpu-cli",
                          "UTF8", uri.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    error.Unreachable = true;
    error.Message = conn ? Trimmed(PQerrorMessage(conn)) : "out of memory";
    // libpq asks for a password it has none for: say where it belongs.
    if (conn && PQconnectionNeedsPassword(conn))
      error.Message +=
          " (put the password in ~/.pgpass or the file PGPASSFILE names, or use a service file)";
    PQfinish(conn);
    return nullptr;
  }
  auto connection = std::make_unique<TPostgresConnection>(conn);
  // A lock held by another session is waited for at most 15 s.
  if (!connection->Exec("SET lock_timeout = '15s'", error)) return nullptr;
  return connection;
}

}  // namespace mpu::records
