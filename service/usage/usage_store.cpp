// The usage file: bytes per host and local day, and per host and billing month, in SQLite.
#include "service/usage/usage_store.h"

#include "common/counts.h"
#include "service/usage/usage_request.h"
#include "service/usage/usage_schema.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

namespace flowkeeper {

namespace {

constexpr const char* kPragmas = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA cache_size=-32768;
)sql";

constexpr const char* kAddDay =
    "INSERT INTO day_usage(router, id, sent, received) VALUES (?4, ?1, ?2, ?3) "
    "ON CONFLICT (router, id) DO UPDATE SET sent = sent + excluded.sent, received = received + excluded.received";
constexpr const char* kAddTotal =
    "INSERT INTO day_total(router, day, sent, received) VALUES (?4, ?1, ?2, ?3) "
    "ON CONFLICT (router, day) DO UPDATE SET sent = sent + excluded.sent, received = received + excluded.received";
constexpr const char* kAddMonth =
    "INSERT INTO month_usage(router, id, sent, received) VALUES (?4, ?1, ?2, ?3) "
    "ON CONFLICT (router, id) DO UPDATE SET sent = sent + excluded.sent, received = received + excluded.received";

// The key of a row: the period's day number in the high 32 bits, the address in the low ones.
int64_t Key(DayNumber period, uint32_t address) { return (int64_t{period} << 32) | address; }

// The router's number in the file at the other end of `db`, if it has one.
std::optional<int64_t> FindRouter(SqliteDb& db, std::string_view router) {
  SqliteStatement find(db, "SELECT id FROM routers WHERE name = ?1");
  find.Bind(1, router);
  if (!find.Step()) return std::nullopt;
  return find.Column(0);
}

}  // namespace

UsageStore::UsageStore(const std::filesystem::path& path, int billing_day)
    : Path(path), BillingDay(billing_day), Db(path, true) {
  // The layout is checked before anything else: a file this version may not write stays untouched.
  UseCurrentSchema(Db, path);
  Db.Exec(kPragmas);
  Identity = FileIdentity::Of(path);
  BuildTotalsIfNeeded();
  RebuildMonthsIfNeeded();
}

void UsageStore::BuildTotalsIfNeeded() {
  // Files written before the totals existed get them once, from their day rows.
  SqliteStatement stored(Db, "SELECT value FROM properties WHERE name = 'day_totals'");
  if (stored.Step()) return;
  SqliteTransaction transaction(Db);
  Db.Exec("DELETE FROM day_total;"
          "INSERT INTO day_total(router, day, sent, received) SELECT router, day, SUM(sent), SUM(received) "
          "FROM day_usage GROUP BY router, day;"
          "INSERT OR REPLACE INTO properties(name, value) VALUES ('day_totals', 1)");
  transaction.Commit();
}

void UsageStore::RebuildMonthsIfNeeded() {
  SqliteStatement stored(Db, "SELECT value FROM properties WHERE name = 'billing_day'");
  if (stored.Step() && stored.Column(0) == BillingDay) return;
  SqliteTransaction transaction(Db);
  Db.Exec("DELETE FROM month_usage");
  SqliteStatement days(Db, "SELECT DISTINCT router, day FROM day_usage");
  SqliteStatement add_day(Db,
                          "INSERT INTO month_usage(router, id, sent, received) "
                          "SELECT router, ?1 + address, sent, received FROM day_usage "
                          "WHERE router = ?4 AND id BETWEEN ?2 AND ?3 "
                          "ON CONFLICT (router, id) DO UPDATE SET sent = sent + excluded.sent, "
                          "received = received + excluded.received");
  while (days.Step()) {
    const auto day = static_cast<DayNumber>(days.Column(1));
    add_day.Bind(1, Key(BillingMonthStart(day, BillingDay), 0)).Bind(2, Key(day, 0)).Bind(3, Key(day + 1, 0) - 1);
    add_day.Bind(4, days.Column(0));
    add_day.Step();
    add_day.Reset();
  }
  SqliteStatement(Db, "INSERT OR REPLACE INTO properties(name, value) VALUES ('billing_day', ?1)")
      .Bind(1, BillingDay)
      .Step();
  transaction.Commit();
}

std::optional<int64_t> UsageStore::RouterNumber(std::string_view router, bool add) {
  std::optional<int64_t> number = FindRouter(Db, router);
  if (number || !add) return number;
  SqliteStatement(Db, "INSERT INTO routers(name) VALUES (?1)").Bind(1, router).Step();
  return sqlite3_last_insert_rowid(Db.Handle());
}

void UsageStore::Write(std::string_view router, const std::vector<PeriodUsage>& rows) {
  SqliteTransaction transaction(Db);
  const int64_t number = *RouterNumber(router, true);
  SqliteStatement add_day(Db, kAddDay);
  SqliteStatement add_month(Db, kAddMonth);
  SqliteStatement add_total(Db, kAddTotal);
  add_day.Bind(4, number);
  add_month.Bind(4, number);
  add_total.Bind(4, number);
  std::map<DayNumber, std::pair<int64_t, int64_t>> totals;
  DayNumber day = 0, month = 0;
  for (const PeriodUsage& row : rows) {
    if (row.Period != day || month == 0) month = BillingMonthStart(day = row.Period, BillingDay);
    add_day.Bind(1, Key(row.Period, row.Address)).Bind(2, row.Sent).Bind(3, row.Received).Step();
    add_day.Reset();
    add_month.Bind(1, Key(month, row.Address)).Bind(2, row.Sent).Bind(3, row.Received).Step();
    add_month.Reset();
    auto& total = totals[row.Period];
    total.first = common::AddSaturating(total.first, row.Sent);
    total.second = common::AddSaturating(total.second, row.Received);
  }
  for (const auto& [total_day, bytes] : totals) {
    add_total.Bind(1, total_day).Bind(2, bytes.first).Bind(3, bytes.second).Step();
    add_total.Reset();
  }
  transaction.Commit();
  Identity.Size = FileIdentity::Of(Path).Size;
}

void UsageStore::Prune(DayNumber first_kept) {
  SqliteTransaction transaction(Db);
  // Each router's old rows are one range of the key.
  SqliteStatement(Db, "DELETE FROM day_usage WHERE router IN (SELECT id FROM routers) AND id < ?1")
      .Bind(1, Key(first_kept, 0))
      .Step();
  SqliteStatement(Db, "DELETE FROM day_total WHERE router IN (SELECT id FROM routers) AND day < ?1")
      .Bind(1, first_kept)
      .Step();
  SqliteStatement(Db, "DELETE FROM month_usage WHERE router IN (SELECT id FROM routers) AND id < ?1")
      .Bind(1, Key(BillingMonthStart(first_kept, BillingDay), 0))
      .Step();
  transaction.Commit();
}

std::unordered_map<uint32_t, int64_t> UsageStore::MonthTotals(std::string_view router, DayNumber month) {
  std::unordered_map<uint32_t, int64_t> totals;
  const std::optional<int64_t> number = RouterNumber(router, false);
  if (!number) return totals;
  SqliteStatement select(Db,
                         "SELECT address, sent + received FROM month_usage WHERE router = ?3 AND id BETWEEN ?1 AND ?2");
  select.Bind(1, Key(month, 0)).Bind(2, Key(month + 1, 0) - 1).Bind(3, *number);
  while (select.Step()) totals[static_cast<uint32_t>(select.Column(0))] = select.Column(1);
  return totals;
}

FileIdentity FileIdentity::Of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  return {true, status.st_dev, status.st_ino, status.st_size};
}

std::string UsageStore::Lost() const {
  const FileIdentity now = FileIdentity::Of(Path);
  if (!now.Exists) return "it was removed while the service ran";
  if (now.Device != Identity.Device || now.Inode != Identity.Inode) {
    return "another file took its place while the service ran";
  }
  if (now.Size < Identity.Size) {
    return "it was truncated from " + std::to_string(Identity.Size) + " to " + std::to_string(now.Size) +
           " bytes while the service ran";
  }
  return {};
}

namespace {

// A reading connection of its own and the number of the router to read.
struct RouterReading {
  SqliteDb Db;
  int64_t Router = 0;
};

// Nothing when the file is missing or does not know the router.
std::optional<RouterReading> OpenForReading(const std::filesystem::path& path, std::string_view router) {
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return std::nullopt;
  std::optional<RouterReading> reading(RouterReading{SqliteDb(path, false), 0});
  const std::optional<int64_t> number = FindRouter(reading->Db, router);
  if (!number) return std::nullopt;
  reading->Router = *number;
  return reading;
}

}  // namespace

UsageSlice ReadUsage(const std::filesystem::path& path, std::string_view router, UsageGrouping grouping,
                     DayNumber from, DayNumber to, std::optional<uint32_t> address, std::optional<UsageKey> after,
                     size_t limit) {
  UsageSlice slice;
  std::optional<RouterReading> reading = OpenForReading(path, router);
  if (!reading) return slice;
  const bool by_day = grouping == UsageGrouping::kDay;
  // One host's days are found day by day through the key, not by reading
  // every host's rows of the range: CROSS JOIN keeps the days the outer loop,
  // which the planner would otherwise turn around for the two-column key.
  const char* sql =
      !address ? (by_day ? "SELECT day, address, sent, received FROM day_usage WHERE router = ?8 "
                           "AND id BETWEEN ?1 AND ?2 AND id > ?6 ORDER BY id LIMIT ?7"
                         : "SELECT month, address, sent, received FROM month_usage WHERE router = ?8 "
                           "AND id BETWEEN ?1 AND ?2 AND id > ?6 ORDER BY id LIMIT ?7")
      : by_day ? "WITH RECURSIVE days(day) AS (SELECT ?3 UNION ALL SELECT day + 1 FROM days WHERE day < ?4) "
                 "SELECT u.day, u.address, u.sent, u.received FROM days CROSS JOIN day_usage u "
                 "ON u.router = ?8 AND u.id = (days.day << 32) + ?5 WHERE u.id > ?6 ORDER BY u.id LIMIT ?7"
               // A year of month rows of every host is small enough to filter.
               : "SELECT month, address, sent, received FROM month_usage "
                 "WHERE router = ?8 AND id BETWEEN ?1 AND ?2 AND address = ?5 AND id > ?6 ORDER BY id LIMIT ?7";
  SqliteStatement select(reading->Db, sql);
  select.Bind(1, Key(from, 0)).Bind(2, Key(to + 1, 0) - 1).Bind(8, reading->Router);
  if (address) select.Bind(3, from).Bind(4, to).Bind(5, *address);
  // One row beyond the limit tells whether more follow.
  select.Bind(6, after ? Key(after->Period, after->Address) : -1).Bind(7, static_cast<int64_t>(limit) + 1);
  while (select.Step()) {
    if (slice.Rows.size() == limit) {
      slice.More = true;
      break;
    }
    slice.Rows.push_back({static_cast<DayNumber>(select.Column(0)), static_cast<uint32_t>(select.Column(1)),
                          select.Column(2), select.Column(3)});
  }
  return slice;
}

std::vector<PeriodUsage> ReadUsageTotals(const std::filesystem::path& path, std::string_view router,
                                         UsageGrouping grouping, DayNumber from, DayNumber to, int billing_day) {
  std::vector<PeriodUsage> totals;
  std::optional<RouterReading> reading = OpenForReading(path, router);
  if (!reading) return totals;
  const bool by_day = grouping == UsageGrouping::kDay;
  // By month: every day of the billing months whose first days lie in the range.
  const DayNumber last = by_day ? to : BillingMonthStart(to + 31, billing_day) - 1;
  SqliteStatement select(reading->Db, "SELECT day, sent, received FROM day_total WHERE router = ?3 AND day BETWEEN ?1 "
                                     "AND ?2 ORDER BY day");
  select.Bind(1, from).Bind(2, last).Bind(3, reading->Router);
  while (select.Step()) {
    const auto day = static_cast<DayNumber>(select.Column(0));
    const DayNumber period = by_day ? day : BillingMonthStart(day, billing_day);
    if (totals.empty() || totals.back().Period != period) totals.push_back({period, 0, 0, 0});
    totals.back().Sent = common::AddSaturating(totals.back().Sent, select.Column(1));
    totals.back().Received = common::AddSaturating(totals.back().Received, select.Column(2));
  }
  return totals;
}

std::vector<PeriodUsage> ReadTopHosts(const std::filesystem::path& path, std::string_view router,
                                      UsageGrouping grouping, DayNumber from, DayNumber to, size_t count) {
  std::vector<PeriodUsage> hosts;
  std::optional<RouterReading> reading = OpenForReading(path, router);
  if (!reading) return hosts;
  // Added up here in one flat vector, sorted and merged by address whenever it grows past a bound,
  // rather than a map node per host or a temporary table of every row in SQLite.
  constexpr size_t kMergeAt = 1 << 20;  // rows, 24 MiB
  const auto merge = [&hosts] {
    std::sort(hosts.begin(), hosts.end(),
              [](const PeriodUsage& a, const PeriodUsage& b) { return a.Address < b.Address; });
    size_t kept = 0;
    for (const PeriodUsage& row : hosts) {
      if (kept > 0 && hosts[kept - 1].Address == row.Address) {
        hosts[kept - 1].Sent = common::AddSaturating(hosts[kept - 1].Sent, row.Sent);
        hosts[kept - 1].Received = common::AddSaturating(hosts[kept - 1].Received, row.Received);
      } else {
        hosts[kept++] = row;
      }
    }
    hosts.resize(kept);
  };
  SqliteStatement select(reading->Db,
                         grouping == UsageGrouping::kDay
                             ? "SELECT address, sent, received FROM day_usage WHERE router = ?3 AND id BETWEEN ?1 AND ?2"
                             : "SELECT address, sent, received FROM month_usage WHERE router = ?3 AND id BETWEEN ?1 "
                               "AND ?2");
  select.Bind(1, Key(from, 0)).Bind(2, Key(to + 1, 0) - 1).Bind(3, reading->Router);
  while (select.Step()) {
    hosts.push_back({0, static_cast<uint32_t>(select.Column(0)), select.Column(1), select.Column(2)});
    if (hosts.size() >= kMergeAt) merge();
  }
  merge();
  const auto busier = [](const PeriodUsage& a, const PeriodUsage& b) {
    const int64_t a_bytes = a.Sent + a.Received, b_bytes = b.Sent + b.Received;
    return a_bytes != b_bytes ? a_bytes > b_bytes : a.Address < b.Address;
  };
  const size_t kept = std::min(count, hosts.size());
  std::partial_sort(hosts.begin(), hosts.begin() + static_cast<std::ptrdiff_t>(kept), hosts.end(), busier);
  hosts.resize(kept);
  return hosts;
}

UsageSlice ReadRequestedUsage(const std::filesystem::path& file, std::string_view router, const UsageRequest& request,
                              int billing_day) {
  const bool by_day = request.By == UsageGrouping::kDay;
  const DayNumber from = by_day ? request.From : BillingMonthStart(request.From, billing_day);
  const DayNumber to = by_day ? request.To : BillingMonthStart(request.To, billing_day);
  if (request.Total) return {ReadUsageTotals(file, router, request.By, from, to, billing_day), false};
  if (request.Top > 0) return {ReadTopHosts(file, router, request.By, from, to, request.Top), false};
  return ReadUsage(file, router, request.By, from, to, request.Address, request.After, kUsageRowLimit);
}

}  // namespace flowkeeper
