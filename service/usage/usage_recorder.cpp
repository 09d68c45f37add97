// Adds the bytes the host table counted since the previous save to the usage file, per host and day.
#include "service/usage/usage_recorder.h"

#include "common/counts.h"

#include "service/log.h"
#include "service/traffic/sniff.h"

#include <cmath>
#include <mutex>

namespace flowkeeper {

namespace {

// Every host's totals now; an address with several records counts once.
std::unordered_map<uint32_t, std::pair<int64_t, int64_t>> TotalsOf(const TSniff& table) {
  std::unordered_map<uint32_t, std::pair<int64_t, int64_t>> totals;
  const std::vector<LIP> hosts = table.CopyHosts();
  totals.reserve(hosts.size());
  for (const LIP& host : hosts) {
    auto& sum = totals[host.IP];
    sum.first = common::AddSaturating(sum.first, host.SendTotal);
    sum.second = common::AddSaturating(sum.second, host.RecvTotal);
  }
  return totals;
}

}  // namespace

UsageRecorder::UsageRecorder(std::filesystem::path file, const UsageSettings& settings, const common::Clock& clock,
                             StoreOpener open)
    : FilePath(std::move(file)),
      RouterName(settings.Router),
      MainRouter(settings.MainRouter),
      UsageDays(settings.UsageDays),
      BillingDay(settings.BillingDay),
      Clock(clock),
      Open(std::move(open)),
      Watch(settings.Quotas) {}

std::unique_ptr<UsageStore> UsageRecorder::OpenSqliteStore(const std::filesystem::path& file, int billing_day) {
  return std::make_unique<UsageStore>(file, billing_day);
}

void UsageRecorder::Start(const TSniff& table) {
  for (const auto& [address, totals] : TotalsOf(table)) Baseline[address] = {totals.first, totals.second};
  LastSave = Clock.NowAsDays();
  Convert();
  OpenStore(true);
  KeepUp(DayOfClock(LastSave));
}

void UsageRecorder::Save(const TSniff& table) {
  const double now = Clock.NowAsDays();
  AddIncrement(table, now);
  LastSave = now;
  ReplaceIfLost();
  if (Store == nullptr) OpenStore(false);
  // A file found damaged while writing is replaced, and the write tried once more.
  if (!Flush()) Flush();
  KeepUp(DayOfClock(now));
}

void UsageRecorder::AddIncrement(const TSniff& table, double now) {
  const DayNumber today = DayOfClock(now);
  const DayNumber previous_day = DayOfClock(LastSave);
  // The share of the interval that lies after today's midnight goes to today.
  const double today_share =
      previous_day == today || now <= LastSave ? 1.0 : (now - MidnightOfDay(today)) / (now - LastSave);
  std::unordered_map<uint32_t, Bytes> totals;
  for (const auto& [address, now_totals] : TotalsOf(table)) {
    const Bytes before = Baseline.count(address) ? Baseline[address] : Bytes{};
    const Bytes after{now_totals.first, now_totals.second};
    // A total below the baseline was cleared and counts from 0.
    const Bytes increment{after.Sent >= before.Sent ? common::SubtractSaturating(after.Sent, before.Sent) : after.Sent,
                          after.Received >= before.Received ? common::SubtractSaturating(after.Received, before.Received)
                                                            : after.Received};
    totals[address] = after;
    // A whole share is the increment itself: near the top of the range a
    // double would round past it.
    const Bytes later = today_share >= 1.0 ? increment
                                           : Bytes{std::llround(static_cast<double>(increment.Sent) * today_share),
                                                   std::llround(static_cast<double>(increment.Received) * today_share)};
    Credit(today, address, later);
    Credit(previous_day, address, {common::SubtractSaturating(increment.Sent, later.Sent),
                                   common::SubtractSaturating(increment.Received, later.Received)});
  }
  Baseline = std::move(totals);
}

void UsageRecorder::Credit(DayNumber day, uint32_t address, Bytes bytes) {
  if (bytes.Sent == 0 && bytes.Received == 0) return;
  Bytes& pending = Pending[{day, address}];
  pending.Sent = common::AddSaturating(pending.Sent, bytes.Sent);
  pending.Received = common::AddSaturating(pending.Received, bytes.Received);
}

bool UsageRecorder::Flush() {
  if (Store == nullptr || Pending.empty()) return true;
  std::vector<PeriodUsage> rows;
  rows.reserve(Pending.size());
  for (const auto& [key, bytes] : Pending) rows.push_back({key.first, key.second, bytes.Sent, bytes.Received});
  try {
    Store->Write(RouterName, rows);
  } catch (const SqliteError& error) {
    if (error.Damaged()) {
      Store.reset();
      if (MoveAside(error.what())) OpenStore(false);
      return Store == nullptr;
    }
    if (!Failing) {
      LogError("Cannot write the usage file " + FilePath.string() + ": " + error.what() +
               "; the bytes counted since then are kept and written at a later save");
    }
    Failing = true;
    return true;
  }
  Pending.clear();
  if (Failing) LogInfo("The usage file " + FilePath.string() + " is written again; no bytes were lost");
  Failing = false;
  Watch.Add(rows, BillingDay);
  return true;
}

void UsageRecorder::KeepUp(DayNumber today) {
  if (Store == nullptr) return;
  try {
    if (today != LastPrune) {
      Store->Prune(today - UsageDays + 1);
      LastPrune = today;
    }
    const DayNumber period = BillingMonthStart(today, BillingDay);
    if (period != Watch.Period()) Watch.Reset(period, Store->MonthTotals(RouterName, period));
  } catch (const SqliteError& error) {
    LogError("Cannot tidy the usage file " + FilePath.string() + ": " + error.what());
  }
}

}  // namespace flowkeeper
