// Each host's bytes in the current billing month against its quota: warnings and log lines.
#pragma once

#include "service/usage/calendar.h"
#include "service/usage/quotas.h"
#include "service/usage/usage_store.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace flowkeeper {

// A host with a quota and its bytes (sent + received) in the billing month.
struct QuotaState {
  uint32_t Address = 0;
  int64_t QuotaBytes = 0;
  int64_t PeriodBytes = 0;
  double Percent() const { return 100.0 * static_cast<double>(PeriodBytes) / static_cast<double>(QuotaBytes); }
};

// Thread safety: Reset and Add run on the saving thread; Hosts and Warnings
// may be called from any thread. Mutex guards everything but the quotas,
// which never change.
class QuotaWatch {
 public:
  explicit QuotaWatch(QuotaTable quotas) : Quotas(std::move(quotas)) {}

  // A new billing month beginning on `period`, with the bytes already stored
  // for it. Hosts already past 80 % or 100 % are not logged again.
  void Reset(DayNumber period, const std::unordered_map<uint32_t, int64_t>& totals) EXCLUDES(Mutex);
  // Adds written rows of the current billing month (rows of other months are
  // ignored) and logs one Info line when a host passes 80 % of its quota and
  // one when it passes 100 %.
  void Add(const std::vector<PeriodUsage>& rows, int billing_day) EXCLUDES(Mutex);

  DayNumber Period() const EXCLUDES(Mutex);
  // The quota of `address`, or nothing when the host has none.
  std::optional<int64_t> QuotaOf(uint32_t address) const { return Quotas.Find(address); }
  // Every host with a quota and bytes this month, by address.
  std::vector<QuotaState> Hosts() const EXCLUDES(Mutex);
  // The hosts at or above 80 % of their quota, by address.
  std::vector<QuotaState> Warnings() const EXCLUDES(Mutex);

 private:
  enum Level { kBelow = 0, kWarned = 1, kOver = 2 };
  Level LevelOf(int64_t bytes, int64_t quota) const;

  const QuotaTable Quotas;
  mutable common::Mutex Mutex;
  DayNumber PeriodStart GUARDED_BY(Mutex) = 0;
  std::unordered_map<uint32_t, int64_t> Bytes GUARDED_BY(Mutex);
  std::unordered_map<uint32_t, Level> Levels GUARDED_BY(Mutex);
};

}  // namespace flowkeeper
