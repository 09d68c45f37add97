// The usage file: bytes per host and local day, and per host and billing month, in SQLite.
#pragma once

#include "service/usage/calendar.h"
#include "service/usage/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The file "usage.db" in WAL mode with the tables
//   day_usage(id, sent, received, day, address)
//   month_usage(id, sent, received, month, address)
//   properties(name, value)                    billing_day
// day and month are day numbers (days since 1970-01-01; a month by its
// first day), address the IPv4 address as an unsigned 32-bit number. The key
// id is (day or month) * 2^32 + address, so a row is found by one integer
// search and a day's or month's rows lie together; day, month and address
// are computed from it (virtual columns, not stored). The month rows are the
// sums of the day rows by billing month; they are rebuilt when the billing
// day changes.
//
// Not thread-safe: one thread at a time (the service's save) uses a store.
// Readers elsewhere open their own connection (ReadUsage); WAL lets them read
// while a save writes.
class UsageStore {
 public:
  // Opens or creates the file. Throws SqliteError (Damaged() when the file
  // is no usable database).
  UsageStore(const std::filesystem::path& path, int billing_day);
  virtual ~UsageStore() = default;
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;

  // Adds every row (Period = its day) to its day row and its month row, all
  // in one transaction: all of it is written or none. Throws SqliteError.
  virtual void Write(const std::vector<PeriodUsage>& rows);
  // Removes the day rows before `first_kept` and the month rows of months
  // that began before its billing month. Throws SqliteError.
  void Prune(DayNumber first_kept);
  // Sent + received bytes per host in the billing month that begins on `month`.
  std::unordered_map<uint32_t, int64_t> MonthTotals(DayNumber month);

 private:
  void RebuildMonthsIfNeeded();

  const int BillingDay;
  SqliteDb Db;
};

enum class UsageGrouping { kDay, kMonth };

// Rows of the file at `path`, read over a connection of its own: by day,
// the days from `from` to `to`; by month, the billing months whose first
// days lie from `from` to `to`. Ordered by period, then address; only
// `address` when given. A missing file reads as empty. Throws SqliteError.
std::vector<PeriodUsage> ReadUsage(const std::filesystem::path& path, UsageGrouping grouping, DayNumber from,
                                   DayNumber to, std::optional<uint32_t> address);

}  // namespace flowkeeper
