// A thin owner of SQLite connections and prepared statements.
#include "service/usage/sqlite.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace flowkeeper {

bool SqliteError::Damaged() const {
  const int primary = Code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || (primary == SQLITE_CANTOPEN && SystemError == EISDIR);
}

bool SqliteError::Denied() const {
  const int primary = Code & 0xff;
  return primary == SQLITE_PERM || primary == SQLITE_READONLY || primary == SQLITE_AUTH ||
         Code == SQLITE_CANTOPEN_SYMLINK || SystemError == EACCES || SystemError == EPERM || SystemError == EROFS;
}

SqliteDb::SqliteDb(const std::filesystem::path& path, bool create) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Db.reset(db);
  if (code != SQLITE_OK) {
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    const int system_error = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (extended == SQLITE_CANTOPEN_SYMLINK) {
      throw SqliteError(extended, "it is a symbolic link, which is not followed");
    }
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (system_error != 0) message += std::string(" (") + std::strerror(system_error) + ")";
    throw SqliteError(extended, message, system_error);
  }
  sqlite3_extended_result_codes(db, 1);
  // SQLite opens a file it may not write read-only without a word; the
  // writes would fail one by one later.
  if (sqlite3_db_readonly(db, "main") == 1) {
    throw SqliteError(SQLITE_READONLY, std::string("it may only be read by this user (") + std::strerror(EACCES) + ")",
                      EACCES);
  }
  sqlite3_busy_timeout(db, 5000);
}

void SqliteDb::Check(int code) const {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
  const int system_error = sqlite3_system_errno(Db.get());
  std::string message = sqlite3_errmsg(Db.get());
  if (system_error != 0) {
    message += std::string(" (") + std::strerror(system_error) + ")";
  } else if ((code & 0xff) == SQLITE_READONLY) {
    message += " (Permission denied: this user may not write the file or its folder)";
  }
  throw SqliteError(code, message, system_error);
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

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
  Db.Check(sqlite3_bind_text64(Statement.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

bool SqliteStatement::Step() {
  const int code = sqlite3_step(Statement.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  try {
    Db.Check(code);
  } catch (const SqliteError&) {
    sqlite3_reset(Statement.get());
    throw;
  }
  return false;
}

}  // namespace flowkeeper
