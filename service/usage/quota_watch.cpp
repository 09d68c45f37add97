// Each host's bytes in the current billing month against its quota.
#include "service/usage/quota_watch.h"

#include "common/counts.h"

#include "service/log.h"
#include "service/traffic/address.h"

#include <algorithm>

namespace flowkeeper {

QuotaWatch::Level QuotaWatch::LevelOf(int64_t bytes, int64_t quota) const {
  if (bytes >= quota) return kOver;
  // 80 % exactly, without overflow: bytes * 5 >= quota * 4.
  if (bytes >= quota - quota / 5) return kWarned;
  return kBelow;
}

void QuotaWatch::Reset(DayNumber period, const std::unordered_map<uint32_t, int64_t>& totals) {
  common::MutexLock guard(Mutex);
  PeriodStart = period;
  Bytes.clear();
  Levels.clear();
  if (Quotas.Empty()) return;
  for (const auto& [address, bytes] : totals) {
    const std::optional<int64_t> quota = Quotas.Find(address);
    if (!quota) continue;
    Bytes[address] = bytes;
    Levels[address] = LevelOf(bytes, *quota);
  }
}

void QuotaWatch::Add(const std::vector<PeriodUsage>& rows, int billing_day) {
  if (Quotas.Empty()) return;
  std::vector<std::string> lines;
  {
    common::MutexLock guard(Mutex);
    for (const PeriodUsage& row : rows) {
      const std::optional<int64_t> quota = Quotas.Find(row.Address);
      if (!quota || BillingMonthStart(row.Period, billing_day) != PeriodStart) continue;
      int64_t& sum = Bytes[row.Address];
      const int64_t bytes = sum = common::AddSaturating(sum, common::AddSaturating(row.Sent, row.Received));
      Level& level = Levels[row.Address];
      const Level now = LevelOf(bytes, *quota);
      if (now <= level) continue;
      level = now;
      lines.push_back("Usage: " + IPToStr(row.Address) + (now == kOver ? " passed its quota" : " passed 80 % of its quota") +
                      " for the billing month from " + FormatDay(PeriodStart) + " (" + std::to_string(bytes) +
                      " of " + std::to_string(*quota) + " bytes)");
    }
  }
  for (const std::string& line : lines) LogInfo(line);
}

DayNumber QuotaWatch::Period() const {
  common::MutexLock guard(Mutex);
  return PeriodStart;
}

std::vector<QuotaState> QuotaWatch::Hosts() const {
  std::vector<QuotaState> hosts;
  {
    common::MutexLock guard(Mutex);
    hosts.reserve(Bytes.size());
    for (const auto& [address, bytes] : Bytes) hosts.push_back({address, *Quotas.Find(address), bytes});
  }
  std::sort(hosts.begin(), hosts.end(), [](const QuotaState& a, const QuotaState& b) { return a.Address < b.Address; });
  return hosts;
}

std::vector<QuotaState> QuotaWatch::Warnings() const {
  std::vector<QuotaState> hosts = Hosts();
  std::erase_if(hosts, [this](const QuotaState& host) { return LevelOf(host.PeriodBytes, host.QuotaBytes) == kBelow; });
  return hosts;
}

}  // namespace flowkeeper
