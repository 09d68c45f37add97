// The usage file: bytes per host and local day, and per host and billing month, in SQLite.
#include "service/usage/usage_store.h"

#include <map>

namespace flowkeeper {

namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA cache_size=-32768;
CREATE TABLE IF NOT EXISTS day_usage(
  id INTEGER PRIMARY KEY, sent INTEGER NOT NULL, received INTEGER NOT NULL,
  day INTEGER GENERATED ALWAYS AS (id >> 32) VIRTUAL,
  address INTEGER GENERATED ALWAYS AS (id & 4294967295) VIRTUAL);
CREATE TABLE IF NOT EXISTS month_usage(
  id INTEGER PRIMARY KEY, sent INTEGER NOT NULL, received INTEGER NOT NULL,
  month INTEGER GENERATED ALWAYS AS (id >> 32) VIRTUAL,
  address INTEGER GENERATED ALWAYS AS (id & 4294967295) VIRTUAL);
CREATE TABLE IF NOT EXISTS properties(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)sql";

constexpr const char* kAddDay =
    "INSERT INTO day_usage(id, sent, received) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (id) DO UPDATE SET sent = sent + excluded.sent, received = received + excluded.received";
constexpr const char* kAddMonth =
    "INSERT INTO month_usage(id, sent, received) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (id) DO UPDATE SET sent = sent + excluded.sent, received = received + excluded.received";

// The key of a row: the period's day number in the high 32 bits, the address in the low ones.
int64_t Key(DayNumber period, uint32_t address) { return (int64_t{period} << 32) | address; }

// Runs BEGIN now and ROLLBACK at the end unless Commit was reached.
class Transaction {
 public:
  explicit Transaction(SqliteDb& db) : Db(db) { Db.Exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!Done) sqlite3_exec(Db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Db.Exec("COMMIT");
    Done = true;
  }

 private:
  SqliteDb& Db;
  bool Done = false;
};

}  // namespace

UsageStore::UsageStore(const std::filesystem::path& path, int billing_day)
    : BillingDay(billing_day), Db(path, true) {
  Db.Exec(kSchema);
  RebuildMonthsIfNeeded();
}

void UsageStore::RebuildMonthsIfNeeded() {
  SqliteStatement stored(Db, "SELECT value FROM properties WHERE name = 'billing_day'");
  if (stored.Step() && stored.Column(0) == BillingDay) return;
  Transaction transaction(Db);
  Db.Exec("DELETE FROM month_usage");
  SqliteStatement days(Db, "SELECT DISTINCT day FROM day_usage");
  SqliteStatement add_day(Db,
                          "INSERT INTO month_usage(id, sent, received) "
                          "SELECT ?1 + address, sent, received FROM day_usage WHERE id BETWEEN ?2 AND ?3 "
                          "ON CONFLICT (id) DO UPDATE SET sent = sent + excluded.sent, "
                          "received = received + excluded.received");
  while (days.Step()) {
    const auto day = static_cast<DayNumber>(days.Column(0));
    add_day.Bind(1, Key(BillingMonthStart(day, BillingDay), 0)).Bind(2, Key(day, 0)).Bind(3, Key(day + 1, 0) - 1);
    add_day.Step();
    add_day.Reset();
  }
  SqliteStatement(Db, "INSERT OR REPLACE INTO properties(name, value) VALUES ('billing_day', ?1)")
      .Bind(1, BillingDay)
      .Step();
  transaction.Commit();
}

void UsageStore::Write(const std::vector<PeriodUsage>& rows) {
  Transaction transaction(Db);
  SqliteStatement add_day(Db, kAddDay);
  SqliteStatement add_month(Db, kAddMonth);
  DayNumber day = 0, month = 0;
  for (const PeriodUsage& row : rows) {
    if (row.Period != day || month == 0) month = BillingMonthStart(day = row.Period, BillingDay);
    add_day.Bind(1, Key(row.Period, row.Address)).Bind(2, row.Sent).Bind(3, row.Received).Step();
    add_day.Reset();
    add_month.Bind(1, Key(month, row.Address)).Bind(2, row.Sent).Bind(3, row.Received).Step();
    add_month.Reset();
  }
  transaction.Commit();
}

void UsageStore::Prune(DayNumber first_kept) {
  Transaction transaction(Db);
  SqliteStatement(Db, "DELETE FROM day_usage WHERE id < ?1").Bind(1, Key(first_kept, 0)).Step();
  SqliteStatement(Db, "DELETE FROM month_usage WHERE id < ?1")
      .Bind(1, Key(BillingMonthStart(first_kept, BillingDay), 0))
      .Step();
  transaction.Commit();
}

std::unordered_map<uint32_t, int64_t> UsageStore::MonthTotals(DayNumber month) {
  std::unordered_map<uint32_t, int64_t> totals;
  SqliteStatement select(Db, "SELECT address, sent + received FROM month_usage WHERE id BETWEEN ?1 AND ?2");
  select.Bind(1, Key(month, 0)).Bind(2, Key(month + 1, 0) - 1);
  while (select.Step()) totals[static_cast<uint32_t>(select.Column(0))] = select.Column(1);
  return totals;
}

std::vector<PeriodUsage> ReadUsage(const std::filesystem::path& path, UsageGrouping grouping, DayNumber from,
                                   DayNumber to, std::optional<uint32_t> address) {
  std::vector<PeriodUsage> rows;
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return rows;
  SqliteDb db(path, false);
  const bool by_day = grouping == UsageGrouping::kDay;
  // One host's days are found day by day through the key, not by reading
  // every host's rows of the range.
  const char* sql =
      !address ? (by_day ? "SELECT day, address, sent, received FROM day_usage WHERE id BETWEEN ?1 AND ?2 ORDER BY id"
                         : "SELECT month, address, sent, received FROM month_usage WHERE id BETWEEN ?1 AND ?2 "
                           "ORDER BY id")
      : by_day ? "WITH RECURSIVE days(day) AS (SELECT ?3 UNION ALL SELECT day + 1 FROM days WHERE day < ?4) "
                 "SELECT u.day, u.address, u.sent, u.received FROM days JOIN day_usage u "
                 "ON u.id = (days.day << 32) + ?5 ORDER BY u.id"
               // A year of month rows of every host is small enough to filter.
               : "SELECT month, address, sent, received FROM month_usage "
                 "WHERE id BETWEEN ?1 AND ?2 AND address = ?5 ORDER BY id";
  SqliteStatement select(db, sql);
  select.Bind(1, Key(from, 0)).Bind(2, Key(to + 1, 0) - 1);
  if (address) select.Bind(3, from).Bind(4, to).Bind(5, *address);
  while (select.Step()) {
    rows.push_back({static_cast<DayNumber>(select.Column(0)), static_cast<uint32_t>(select.Column(1)),
                    select.Column(2), select.Column(3)});
  }
  return rows;
}

}  // namespace flowkeeper
