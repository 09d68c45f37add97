// A thin owner of SQLite connections and prepared statements.
#include "service/usage/sqlite.h"

namespace flowkeeper {

bool SqliteError::Damaged() const {
  const int primary = Code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN;
}

SqliteDb::SqliteDb(const std::filesystem::path& path, bool create) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Db.reset(db);
  if (code != SQLITE_OK) {
    throw SqliteError(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
}

void SqliteDb::Check(int code) const {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
  throw SqliteError(code, sqlite3_errmsg(Db.get()));
}

void SqliteDb::Exec(const char* sql) { Check(sqlite3_exec(Db.get(), sql, nullptr, nullptr, nullptr)); }

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql) : Db(db) {
  sqlite3_stmt* statement = nullptr;
  Db.Check(sqlite3_prepare_v3(Db.Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
  Statement.reset(statement);
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  Db.Check(sqlite3_bind_int64(Statement.get(), index, value));
  return *this;
}

bool SqliteStatement::Step() {
  const int code = sqlite3_step(Statement.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  const SqliteError error(code, sqlite3_errmsg(Db.Handle()));
  sqlite3_reset(Statement.get());
  throw error;
}

}  // namespace flowkeeper
