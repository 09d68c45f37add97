// The usage file's layout by version, and bringing a file kept for one router up to date.
#include "service/usage/usage_schema.h"

#include "common/file_replace.h"

#include <system_error>

namespace flowkeeper {

namespace {

// The current layout's tables. A row's id is its period's day number in the
// high 32 bits and the address in the low ones; with the router's number
// before it, one router's rows of a day or a month lie together.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS routers(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS day_usage(
  router INTEGER NOT NULL, id INTEGER NOT NULL, sent INTEGER NOT NULL, received INTEGER NOT NULL,
  day INTEGER GENERATED ALWAYS AS (id >> 32) VIRTUAL,
  address INTEGER GENERATED ALWAYS AS (id & 4294967295) VIRTUAL,
  PRIMARY KEY (router, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS month_usage(
  router INTEGER NOT NULL, id INTEGER NOT NULL, sent INTEGER NOT NULL, received INTEGER NOT NULL,
  month INTEGER GENERATED ALWAYS AS (id >> 32) VIRTUAL,
  address INTEGER GENERATED ALWAYS AS (id & 4294967295) VIRTUAL,
  PRIMARY KEY (router, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS day_total(
  router INTEGER NOT NULL, day INTEGER NOT NULL, sent INTEGER NOT NULL, received INTEGER NOT NULL,
  PRIMARY KEY (router, day)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS properties(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";
static_assert(kUsageSchemaVersion == 1, "kTables sets the version it creates");

// The tables of layout 0 that hold rows, with the columns each row is copied by.
struct OneRouterTable {
  const char* Name;
  const char* Columns;
};
constexpr OneRouterTable kOneRouterTables[] = {
    {"day_usage", "id, sent, received"}, {"month_usage", "id, sent, received"}, {"day_total", "day, sent, received"}};

int64_t SchemaVersion(SqliteDb& db) {
  SqliteStatement version(db, "PRAGMA user_version");
  version.Step();
  return version.Column(0);
}

bool HasTable(SqliteDb& db, std::string_view name) {
  return SqliteStatement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1").Bind(1, name).Step();
}

// Whether a file of version 0 holds tables of the first layout (a new file holds none).
bool HasOneRouterTables(SqliteDb& db) {
  for (const OneRouterTable& table : kOneRouterTables) {
    if (HasTable(db, table.Name)) return true;
  }
  return false;
}

void RefuseNewer(int64_t version, const std::filesystem::path& path) {
  if (version <= kUsageSchemaVersion) return;
  throw UsageSchemaError("The usage file " + path.string() + " was written by a newer version of Flowkeeper (layout " +
                         std::to_string(version) + "; this version knows layouts up to " +
                         std::to_string(kUsageSchemaVersion) +
                         ") and is left as it is: run that version, or move the file away to start a new one");
}

// Copies the file to `copy` unless a file is there already; false when one was.
bool KeepCopy(SqliteDb& db, const std::filesystem::path& copy) {
  std::error_code error;
  if (std::filesystem::symlink_status(copy, error).type() != std::filesystem::file_type::not_found) return false;
  const std::filesystem::path partial = copy.string() + ".partial";
  std::filesystem::remove(partial, error);  // a copy that an earlier start did not finish
  try {
    SqliteStatement(db, "VACUUM INTO ?1").Bind(1, partial.string()).Step();
    common::MoveIntoPlace(partial, copy);
  } catch (...) {
    std::filesystem::remove(partial, error);
    throw;
  }
  return true;
}

void GiveRowsTo(SqliteDb& db, std::string_view main_router) {
  SqliteTransaction transaction(db);
  for (const OneRouterTable& table : kOneRouterTables) {
    if (!HasTable(db, table.Name)) continue;
    db.Exec(("ALTER TABLE " + std::string(table.Name) + " RENAME TO one_router_" + table.Name).c_str());
  }
  db.Exec(kTables);
  SqliteStatement(db, "INSERT INTO routers(id, name) VALUES (1, ?1)").Bind(1, main_router).Step();
  for (const OneRouterTable& table : kOneRouterTables) {
    const std::string old_table = std::string("one_router_") + table.Name;
    if (!HasTable(db, old_table)) continue;
    db.Exec(("INSERT INTO " + std::string(table.Name) + "(router, " + table.Columns + ") SELECT 1, " + table.Columns +
             " FROM " + old_table + "; DROP TABLE " + old_table)
                .c_str());
  }
  transaction.Commit();
}

}  // namespace

void UseCurrentSchema(SqliteDb& db, const std::filesystem::path& path) {
  const int64_t version = SchemaVersion(db);
  RefuseNewer(version, path);
  if (version == kUsageSchemaVersion) return;
  if (HasOneRouterTables(db)) {
    throw UsageSchemaError("The usage file " + path.string() +
                           " holds one router's hosts and is converted when the service starts; it is left as it is "
                           "until then");
  }
  SqliteTransaction transaction(db);
  db.Exec(kTables);
  transaction.Commit();
}

std::string ConvertUsageFile(const std::filesystem::path& path, std::string_view main_router) {
  std::error_code missing;
  if (std::filesystem::symlink_status(path, missing).type() == std::filesystem::file_type::not_found) return {};
  SqliteDb db(path, false);
  const int64_t version = SchemaVersion(db);
  RefuseNewer(version, path);
  if (version == kUsageSchemaVersion || !HasOneRouterTables(db)) return {};
  const std::filesystem::path copy = path.string() + ".pre-routers";
  bool copied = false;
  try {
    copied = KeepCopy(db, copy);
    GiveRowsTo(db, main_router);
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot convert the usage file " + path.string() + " to keep several routers apart (" +
                             error.what() + "); it is left as it was");
  }
  return "The usage file " + path.string() + " now keeps each router's hosts apart; its rows belong to the main " +
         "router, " + std::string(main_router) + " (RouterName). " +
         (copied ? "The file as it was is kept as " + copy.string()
                 : copy.string() + " was there already and is kept as it was");
}

}  // namespace flowkeeper
