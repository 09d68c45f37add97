// A thin owner of SQLite connections and prepared statements; errors as exceptions.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flowkeeper {

// A failed SQLite call: the library's result code and its message.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message, int system_error = 0)
      : std::runtime_error(message), Code(code), SystemError(system_error) {}
  // The file is not a database (corrupt, not a database, a folder): only
  // moving it aside helps.
  bool Damaged() const;
  // The file may not be opened as asked: no permission, read-only for this
  // user, or a symbolic link. Moving it aside would lose a healthy record.
  bool Denied() const;
  const int Code;
  const int SystemError;  // errno of the failed system call, 0 when none
};

// One connection. Not thread-safe: one thread at a time uses it and its statements.
class SqliteDb {
 public:
  // Opens (and with `create`, creates) the file for reading and writing; a
  // symbolic link in its place is not followed. Throws SqliteError.
  SqliteDb(const std::filesystem::path& path, bool create);
  // Runs SQL text without parameters (schema and pragmas only); throws SqliteError.
  void Exec(const char* sql);
  sqlite3* Handle() const { return Db.get(); }
  // Throws SqliteError for `code` unless it is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
  void Check(int code) const;

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> Db;
};

// A prepared statement; parameters are bound, never written into the text.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, const char* sql);
  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& Bind(int index, std::string_view text);  // copied by SQLite
  // Steps once: true when a row is ready, false when done; throws SqliteError.
  bool Step();
  // Ready to run again, its bindings kept.
  void Reset() { sqlite3_reset(Statement.get()); }
  int64_t Column(int index) const { return sqlite3_column_int64(Statement.get(), index); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  SqliteDb& Db;
  std::unique_ptr<sqlite3_stmt, Finalize> Statement;
};

// BEGIN IMMEDIATE at construction; ROLLBACK at destruction unless Commit ran.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db) : Db(db) { Db.Exec("BEGIN IMMEDIATE"); }
  ~SqliteTransaction() {
    if (!Done) sqlite3_exec(Db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void Commit() {
    Db.Exec("COMMIT");
    Done = true;
  }

 private:
  SqliteDb& Db;
  bool Done = false;
};

}  // namespace flowkeeper
