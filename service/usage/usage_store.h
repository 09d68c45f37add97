// The usage file: bytes per host and local day, and per host and billing month, in SQLite.
#pragma once

#include "service/usage/calendar.h"
#include "service/usage/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace flowkeeper {

// Bytes of one host in one period (a day, or a billing month by its first day).
struct PeriodUsage {
  DayNumber Period = 0;
  uint32_t Address = 0;
  int64_t Sent = 0;
  int64_t Received = 0;
};

// Where and how large a file is: a store notices by it that its file was
// removed, replaced or truncated under it.
struct FileIdentity {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  // The file at `path` now (the link itself for a symbolic link).
  static FileIdentity Of(const std::filesystem::path& path);
};

// The file "usage.db" in WAL mode, of layout kUsageSchemaVersion (see
// usage_schema.h), with the tables
//   routers(id, name)                                 a number for each router's name
//   day_usage(router, id, sent, received, day, address)
//   month_usage(router, id, sent, received, month, address)
//   day_total(router, day, sent, received)            every host's bytes of the router's day
//   properties(name, value)                           billing_day, day_totals
// day and month are day numbers (days since 1970-01-01; a month by its
// first day), address the IPv4 address as an unsigned 32-bit number. The key
// is (router, id) with id = (day or month) * 2^32 + address, so a row is found
// by one key search and a router's rows of a day or month lie together; day,
// month and address are computed from id (virtual columns, not stored). The
// month rows are the sums of the day rows by billing month; they are rebuilt
// when the billing day changes. The day totals are the sums of the day rows
// by router and day, made from them once for a file written without them.
// Routers are told apart by name, letter case aside; a router's number is
// given at its first write.
//
// Not thread-safe: one thread at a time (the service's save) uses a store.
// Readers elsewhere open their own connection (ReadUsage); WAL lets them read
// while a save writes.
class UsageStore {
 public:
  // Opens or creates the file; a symbolic link is refused. Throws
  // SqliteError (Damaged() when the file is no database, Denied() when the
  // user may not read or write it or it is a symbolic link), and
  // UsageSchemaError for a file of another layout (left untouched).
  UsageStore(const std::filesystem::path& path, int billing_day);
  virtual ~UsageStore() = default;
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;

  // Adds every row (Period = its day) to the router's day row and month row,
  // all in one transaction: all of it is written or none. Throws SqliteError.
  virtual void Write(std::string_view router, const std::vector<PeriodUsage>& rows);
  // Removes, for every router, the day rows before `first_kept` and the month
  // rows of months that began before its billing month. Throws SqliteError.
  void Prune(DayNumber first_kept);
  // Sent + received bytes per host of `router` in the billing month that begins on `month`.
  std::unordered_map<uint32_t, int64_t> MonthTotals(std::string_view router, DayNumber month);
  // Why the file at the store's path is no longer the one it writes (removed,
  // replaced, shorter than its last write left it); empty while it is.
  std::string Lost() const;

 private:
  void RebuildMonthsIfNeeded();
  void BuildTotalsIfNeeded();
  // The router's number; with `add`, a router without one gets one. Nothing for a router unknown to the file.
  std::optional<int64_t> RouterNumber(std::string_view router, bool add);

  const std::filesystem::path Path;
  const int BillingDay;
  FileIdentity Identity;  // of the file as opened, its size as the last write left it
  SqliteDb Db;
};

enum class UsageGrouping { kDay, kMonth };

// A row's place in the order of rows: its period, then its address.
struct UsageKey {
  DayNumber Period = 0;
  uint32_t Address = 0;
};

// Rows in order, at most a limit of them, and whether more follow.
struct UsageSlice {
  std::vector<PeriodUsage> Rows;
  bool More = false;
};

// The readers below read one router's rows. They open the file at `path`
// over a connection of their own and may run on any thread while a save
// writes. A missing file, and a router the file does not know, read as
// empty. They throw SqliteError.

// Rows by day, the days from `from` to `to`, or by month, the billing months
// whose first days lie from `from` to `to`. Ordered by period, then address;
// only `address` when given; only the rows after `after` when given; at most
// `limit` rows.
UsageSlice ReadUsage(const std::filesystem::path& path, std::string_view router, UsageGrouping grouping,
                     DayNumber from, DayNumber to, std::optional<uint32_t> address, std::optional<UsageKey> after,
                     size_t limit);

// Every host's bytes added up per period (Address 0), the periods with bytes
// in order: by day the days from `from` to `to`, by month the billing months
// (of `billing_day`) whose first days lie from `from` to `to`.
std::vector<PeriodUsage> ReadUsageTotals(const std::filesystem::path& path, std::string_view router,
                                         UsageGrouping grouping, DayNumber from, DayNumber to, int billing_day);

// The `count` hosts with the most bytes (sent + received) over the periods
// of the range (as ReadUsage's), each with its sums (Period 0); most bytes
// first, then by address.
std::vector<PeriodUsage> ReadTopHosts(const std::filesystem::path& path, std::string_view router,
                                      UsageGrouping grouping, DayNumber from, DayNumber to, size_t count);

struct UsageRequest;  // service/usage/usage_request.h

// The rows of `router` a request asks for, at most kUsageRowLimit of them, read
// from the usage file at `file` (see ReadUsage, ReadUsageTotals and ReadTopHosts).
UsageSlice ReadRequestedUsage(const std::filesystem::path& file, std::string_view router, const UsageRequest& request,
                              int billing_day);

}  // namespace flowkeeper
