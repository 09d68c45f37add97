// Adds the bytes the host table counted since the previous save to the usage file, per host and day.
#pragma once

#include "common/clock.h"
#include "service/usage/calendar.h"
#include "service/usage/quota_watch.h"
#include "service/usage/usage_settings.h"
#include "service/usage/usage_store.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace flowkeeper {

class TSniff;

// The increment of each save is the table's totals now minus its totals at
// the previous save (the baseline); a host whose total went down was cleared
// and counts from 0. The baseline starts from the totals restored at start
// and empties when the table is cleared, so a restart or a clearing neither
// counts bytes twice nor loses them. Bytes of an interval that crosses local
// midnight are split between the two days in proportion to the interval's
// time on each side. An increment that cannot be written (disk full) is kept
// and written with the next save's; a file that is no database is moved aside
// and a new one started, and so is a file removed, replaced or truncated
// while the service runs (noticed at the next save, its increment kept).
// A file the service may not open (permissions, a symbolic link) ends the
// start; after the start nothing here ends the service: failures are logged.
// The rows are the settings' Router's; a file kept for one router is
// converted at the start, its rows given to the settings' MainRouter, and a
// file of a newer layout ends the start (see ConvertUsageFile).
//
// Thread safety: Start, Save and Cleared run one at a time (the service's save
// lock); Router(), Quotas(), File(), Days(), MonthStartDay() and Today() are
// safe from any thread.
class UsageRecorder {
 public:
  using StoreOpener = std::function<std::unique_ptr<UsageStore>(const std::filesystem::path&, int billing_day)>;

  UsageRecorder(std::filesystem::path file, const UsageSettings& settings, const common::Clock& clock,
                StoreOpener open = OpenSqliteStore);

  // Converts a file kept for one router, opens the file and takes the
  // restored totals as the baseline. Throws std::runtime_error when the file
  // may not be opened (no permission, or a symbolic link in its place; then
  // logged), is of a newer layout, or cannot be converted.
  void Start(const TSniff& table);
  // Writes the increment since the previous save in one transaction; removes
  // old days at the first save of each day.
  void Save(const TSniff& table);
  // The table was cleared: counting starts from 0.
  void Cleared() { Baseline.clear(); }

  const std::string& Router() const { return RouterName; }
  const QuotaWatch& Quotas() const { return Watch; }
  const std::filesystem::path& File() const { return FilePath; }
  int Days() const { return UsageDays; }
  int MonthStartDay() const { return BillingDay; }
  DayNumber Today() const { return DayOfClock(Clock.NowAsDays()); }

  static std::unique_ptr<UsageStore> OpenSqliteStore(const std::filesystem::path& file, int billing_day);

 private:
  struct Bytes {
    int64_t Sent = 0;
    int64_t Received = 0;
  };
  void AddIncrement(const TSniff& table, double now);
  void Credit(DayNumber day, uint32_t address, Bytes bytes);
  bool Flush();
  void Convert();
  void OpenStore(bool starting);
  void ReplaceIfLost();
  bool MoveAside(const std::string& reason);
  void KeepUp(DayNumber today);

  const std::filesystem::path FilePath;
  const std::string RouterName;
  const std::string MainRouter;
  const int UsageDays;
  const int BillingDay;
  const common::Clock& Clock;
  const StoreOpener Open;
  std::unique_ptr<UsageStore> Store;  // null while the file cannot be opened
  std::unordered_map<uint32_t, Bytes> Baseline;
  std::map<std::pair<DayNumber, uint32_t>, Bytes> Pending;  // counted, not yet written
  double LastSave = 0;
  DayNumber LastPrune = 0;
  bool Failing = false;  // the previous write failed (its line is logged)
  QuotaWatch Watch;
};

}  // namespace flowkeeper
