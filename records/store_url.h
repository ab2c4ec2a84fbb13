// Where records go: "sqlite:PATH" (a station's own file) or a PostgreSQL
// URI "postgresql://[user@]host[:port]/db[?param=value...]" (a line's
// server). A password is never taken from the URL: libpq reads it from the
// password file (~/.pgpass or PGPASSFILE) or a service file, so it never
// shows on a command line or in a process list.
#pragma once

#include <QString>

#include <optional>

namespace mpu::records {

struct StoreUrl {
  enum class Kind { Sqlite, Postgres };
  Kind Type = Kind::Sqlite;
  // The URL with a SQLite path made absolute: the same store always has
  // the same text (its spool is found by it).
  QString Text;
  QString Path;  // the SQLite file
};

std::optional<StoreUrl> ParseStoreUrl(const QString& text, QString& error);

// The program's state folder: $XDG_STATE_HOME/aldrane-mpu-cli, else
// ~/.local/state/aldrane-mpu-cli. Empty (with `error`) when neither
// XDG_STATE_HOME (absolute) nor HOME is set.
QString StateDir(QString& error);
// The station's own store: sqlite:<state folder>/records.sqlite.
QString DefaultStoreUrl(const QString& stateDir);
// The spool of one store: <state folder>/spool/<16 hex digits of the URL's SHA-256>.
QString SpoolDirFor(const QString& stateDir, const StoreUrl& url);

}  // namespace mpu::records
