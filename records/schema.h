// The store's tables and their versions. A store carries the version of its
// schema and the oldest tool version that can still use it; the tool
// brings an older store forward (one transaction, one store-wide lock) and
// refuses a store that needs a newer tool.
#pragma once

#include <string>
#include <vector>

#include "records/sql.h"

namespace mpu::records {

struct Migration {
  int Version = 0;
  // The oldest schema version a tool may know and still use the store
  // after this step (columns added with defaults keep older writers able).
  int CompatibleFrom = 0;
  std::vector<std::string> Statements;
};

// This tool's migrations, oldest first; the last one's version is the
// tool's schema version.
const std::vector<Migration>& Migrations();
int ToolSchemaVersion();

struct SchemaState {
  int Version = 0;  // 0: an empty store
  int CompatibleFrom = 0;
};

bool ReadSchema(TSqlConnection& db, SchemaState& state, SqlError& error);

// Brings the store to the last of `migrations` (after `state`, read again
// under the lock, since another station may have done it meanwhile), then
// grants the roles recorded in the store their access to every table.
// Refuses a store whose schema needs a newer tool. `state` becomes the
// store's.
bool Migrate(TSqlConnection& db, const std::vector<Migration>& migrations, SchemaState& state,
             SqlError& error);

// Records a PostgreSQL role's access ("insert": adds records; "select":
// reads them) and grants it on every table of the store.
bool GrantRole(TSqlConnection& db, const std::string& role, const std::string& access,
               SqlError& error);

}  // namespace mpu::records
