/*
 * Defines the store's schema migrations and the code that brings a SQLite or PostgreSQL store up
 * to them and grants PostgreSQL roles their access. Migrate reads the records_schema row and
 * returns early when the store is current. Otherwise it takes a store-wide advisory lock (on
 * PostgreSQL only), opens a write transaction and reads the state again. It then runs each newer
 * migration's statements, rewrites the version row and regrants every role listed in
 * records_roles, all before one commit. GrantRole records a role and access pair in records_roles
 * and grants it in its own transaction, so later migrations can grant it again on new tables.
 */
#include "records/schema.h"

#include <regex>

namespace mpu::records {
namespace {

// Serialises migrations of one PostgreSQL database across stations. Taken
// for the session before the transaction begins: a transaction that began
// before another station's migration committed would still see the
// server's cached "no such table" and create the tables again.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(1296388434)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(1296388434)";

// Holds the migration lock of a PostgreSQL store while it lives.
class TMigrationLock {
 public:
  explicit TMigrationLock(TSqlConnection& db) : FDb(db) {}
  // An unlock failure is ignored because there is no caller left to report it to; a session-level
  // advisory lock is also released when the connection closes.
  ~TMigrationLock() {
    if (!FHeld) return;
    SqlError ignored;
    FDb.Exec(kMigrationUnlock, ignored);
  }
  // Succeeds without locking on SQLite, whose store is the station's own file. FHeld then stays
  // false, so the destructor unlocks nothing.
  bool Take(SqlError& error) {
    if (FDb.Kind() != Dialect::Postgres) return true;
    FHeld = FDb.Exec(kMigrationLock, error);
    return FHeld;
  }

 private:
  TSqlConnection& FDb;
  bool FHeld = false;
};

// The tables each access reaches. Writers only insert (and read the
// schema's version to know they may); readers only select.
const std::vector<std::string>& InsertTables() {
  static const std::vector<std::string> tables = {"runs", "failures"};
  return tables;
}
const std::vector<std::string>& SelectTables() {
  static const std::vector<std::string> tables = {"runs", "failures", "records_schema"};
  return tables;
}

bool ValidRole(const std::string& role) {
  // A role name is 1 to 63 characters: a letter or underscore, then letters, digits, _, $ or -. It
  // is checked before any role is quoted into a GRANT statement.
  static const std::regex name("[A-Za-z_][A-Za-z0-9_$-]{0,62}");
  return std::regex_match(role, name);
}

bool ApplyGrants(TSqlConnection& db, const std::string& role, const std::string& access,
                 SqlError& error) {
  // Usage on the current schema is granted first, since table grants alone do not let a role reach
  // tables in a schema it cannot use.
  std::string schema;
  if (!db.Run(
          "SELECT current_schema()", {},
          [&](const TSqlConnection::Row& r) {
            schema = AsText(r[0]);
            return true;
          },
          nullptr, error))
    return false;
  // Quotes an identifier by wrapping it in double quotes and doubling any quote inside it: a"b
  // becomes "a""b".
  const auto quoted = [](const std::string& id) {
    std::string q = "\"";
    for (const char c : id) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  const std::string who = quoted(role);
  if (!db.Exec("GRANT USAGE ON SCHEMA " + quoted(schema) + " TO " + who, error)) return false;
  // Any access other than "insert" is treated as select. GrantRole lets only these two through,
  // while Migrate passes whatever records_roles holds.
  if (access == "insert") {
    for (const std::string& t : InsertTables())
      if (!db.Exec("GRANT INSERT ON " + t + " TO " + who, error)) return false;
    return db.Exec("GRANT SELECT ON records_schema TO " + who, error);
  }
  for (const std::string& t : SelectTables())
    if (!db.Exec("GRANT SELECT ON " + t + " TO " + who, error)) return false;
  return true;
}

bool WriteState(TSqlConnection& db, const SchemaState& state, SqlError& error) {
  // Deleting first keeps exactly one row in records_schema, the row ReadSchema reads. Both
  // statements run in the caller's transaction.
  return db.Exec("DELETE FROM records_schema", error) &&
         db.Exec("INSERT INTO records_schema (version, compatible_from) VALUES (?, ?)", error,
                 {std::int64_t{state.Version}, std::int64_t{state.CompatibleFrom}});
}

}  // namespace

const std::vector<Migration>& Migrations() {
  // Versions must rise along the list: Migrate skips entries at or below the store's version, and
  // the last entry's Version is the tool's.
  static const std::vector<Migration> migrations = {
      {1,
       1,
       {
           "CREATE TABLE records_schema (version INTEGER NOT NULL, compatible_from INTEGER NOT "
           "NULL)",
           // The PostgreSQL roles that were given access, granted again
           // after every migration (new tables included).
           "CREATE TABLE records_roles (role TEXT NOT NULL, access TEXT NOT NULL, PRIMARY KEY "
           "(role, access))",
           // One row per run, keyed by its run id; the record whole as JSON
           // beside the fields the queries select and group by.
           "CREATE TABLE runs ("
           " run_id TEXT PRIMARY KEY,"
           " kind TEXT NOT NULL,"
           " schema_version INTEGER NOT NULL,"
           " station_id TEXT NOT NULL,"
           " plan_name TEXT NOT NULL,"
           " plan_version TEXT NOT NULL,"
           " serial TEXT NOT NULL,"
           " usb_serial TEXT NOT NULL,"
           " dut_serial TEXT NOT NULL,"
           " started_ms BIGINT NOT NULL,"
           " finished_ms BIGINT,"
           " day TEXT NOT NULL,"
           " outcome TEXT NOT NULL,"
           " stored_ms BIGINT NOT NULL,"
           " record TEXT NOT NULL)",
           "CREATE INDEX runs_started ON runs (started_ms)",
           // A unit's history; and the yield, which reads every run's unit,
           // start, outcome and kind from this index alone, in unit order
           // (no table reads, no hashing of a million units).
           "CREATE INDEX runs_serial ON runs (serial, started_ms, outcome, kind)",
           "CREATE INDEX runs_usb_serial ON runs (usb_serial)",
           "CREATE INDEX runs_dut_serial ON runs (dut_serial)",
           // The steps that failed or could not be measured, for the Pareto.
           "CREATE TABLE failures ("
           " run_id TEXT NOT NULL,"
           " step_no INTEGER NOT NULL,"
           " kind TEXT NOT NULL,"
           " started_ms BIGINT NOT NULL,"
           " step_group TEXT NOT NULL,"
           " name TEXT NOT NULL,"
           " outcome TEXT NOT NULL,"
           " number DOUBLE PRECISION,"
           " unit TEXT NOT NULL,"
           " low DOUBLE PRECISION,"
           " high DOUBLE PRECISION,"
           " limits TEXT NOT NULL,"
           " value TEXT NOT NULL,"
           " PRIMARY KEY (run_id, step_no))",
           "CREATE INDEX failures_started ON failures (started_ms)",
       }},
  };
  return migrations;
}

int ToolSchemaVersion() {
  // Relies on the list being non-empty, which its single version-1 entry ensures.
  return Migrations().back().Version;
}

bool ReadSchema(TSqlConnection& db, SchemaState& state, SqlError& error) {
  // Checks that the table exists first, so a brand-new store reads as version 0 instead of failing
  // on a missing table.
  const char* exists =
      db.Kind() == Dialect::Postgres
          ? "SELECT CASE WHEN to_regclass('records_schema') IS NULL THEN 0 ELSE 1 END"
          : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'records_schema'";
  std::int64_t found = 0;
  if (!db.Run(
          exists, {},
          [&](const TSqlConnection::Row& r) {
            found = AsInt(r[0]);
            return true;
          },
          nullptr, error))
    return false;
  // Reset before the read, so an absent table leaves Version and CompatibleFrom at 0.
  state = {};
  if (found == 0) return true;
  return db.Run(
      "SELECT version, compatible_from FROM records_schema", {},
      [&](const TSqlConnection::Row& r) {
        state.Version = static_cast<int>(AsInt(r[0]));
        state.CompatibleFrom = static_cast<int>(AsInt(r[1]));
        return false;
      },
      nullptr, error);
}

bool Migrate(TSqlConnection& db, const std::vector<Migration>& migrations, SchemaState& state,
             SqlError& error) {
  // An empty migration list makes latest 0, so every store then counts as current or newer.
  const int latest = migrations.empty() ? 0 : migrations.back().Version;
  const auto newer = [&] {
    error.Unreachable = false;
    error.Message = "the store's schema is version " + std::to_string(state.Version) +
                    " and needs a tool that knows version " + std::to_string(state.CompatibleFrom) +
                    " or later (this one knows " + std::to_string(latest) +
                    "): update aldrane-mpu-cli";
    return false;
  };
  if (!ReadSchema(db, state, error)) return false;
  // A current store is accepted without the lock unless it needs a newer tool. A store at version
  // 3 with CompatibleFrom 2 is refused by a tool whose latest is 1, while one with CompatibleFrom
  // 1 is used.
  if (state.Version >= latest) return state.CompatibleFrom > latest ? newer() : true;

  TMigrationLock lock(db);
  // The lock is taken before the transaction begins, as the note on kMigrationLock requires. If
  // either step fails, the guard's destructor releases a lock that was taken.
  if (!lock.Take(error) || !db.BeginWrite(error)) return false;
  const auto fail = [&] {
    db.Rollback();
    return false;
  };
  // Read again under the lock: another station may have migrated meanwhile.
  if (!ReadSchema(db, state, error)) return fail();
  if (state.Version >= latest) {
    db.Rollback();
    return state.CompatibleFrom > latest ? newer() : true;
  }
  SchemaState next = state;
  // Only migrations newer than the store's version run, oldest first. `next` records the last
  // applied step's version and compatibility for WriteState.
  for (const Migration& m : migrations) {
    if (m.Version <= state.Version) continue;
    for (const std::string& statement : m.Statements)
      if (!db.Exec(statement, error)) {
        error.Message = "migrating the store to schema version " + std::to_string(m.Version) +
                        ": " + error.Message;
        return fail();
      }
    next.Version = m.Version;
    next.CompatibleFrom = m.CompatibleFrom;
  }
  if (!WriteState(db, next, error)) return fail();
  // Grants are reapplied to every recorded role, so tables a migration has just created reach the
  // roles that already had access. Names that fail ValidRole are skipped instead of being quoted
  // into a statement.
  if (db.Kind() == Dialect::Postgres) {
    std::vector<std::pair<std::string, std::string>> roles;
    if (!db.Run(
            "SELECT role, access FROM records_roles ORDER BY role, access", {},
            [&](const TSqlConnection::Row& r) {
              roles.emplace_back(AsText(r[0]), AsText(r[1]));
              return true;
            },
            nullptr, error))
      return fail();
    for (const auto& [role, access] : roles)
      if (ValidRole(role) && !ApplyGrants(db, role, access, error)) return fail();
  }
  if (!db.Commit(error)) return fail();
  // `state` takes the new version only after a successful commit; on a failure it keeps what
  // ReadSchema last read.
  state = next;
  return true;
}

bool GrantRole(TSqlConnection& db, const std::string& role, const std::string& access,
               SqlError& error) {
  error.Unreachable = false;
  if (db.Kind() != Dialect::Postgres) {
    error.Message = "roles belong to a PostgreSQL store; a SQLite store is the station's own file";
    return false;
  }
  if (!ValidRole(role)) {
    error.Message = "'" + role + "' is not a role name (letters, digits, _ $ -; at most 63)";
    return false;
  }
  if (access != "insert" && access != "select") {
    error.Message = "access is insert or select";
    return false;
  }
  if (!db.BeginWrite(error)) return false;
  // Deleting, then inserting, keeps one row per role and access pair whether or not it was granted
  // before. The grants run in the same transaction, so a failing grant leaves no row behind.
  if (!db.Exec("DELETE FROM records_roles WHERE role = ? AND access = ?", error, {role, access}) ||
      !db.Exec("INSERT INTO records_roles (role, access) VALUES (?, ?)", error, {role, access}) ||
      !ApplyGrants(db, role, access, error) || !db.Commit(error)) {
    db.Rollback();
    return false;
  }
  return true;
}

}  // namespace mpu::records
