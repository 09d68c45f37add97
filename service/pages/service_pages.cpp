// The running service's data as the HTTP pages read it.
#include "service/pages/service_pages.h"

#include "service/naming/device_table.h"
#include "service/naming/get_ips.h"
#include "service/traffic/monitor.h"

namespace flowkeeper {

ServicePages::ServicePages(const TTrafficMonitor& monitor, std::shared_ptr<TGetIPS> names, bool api_mode,
                           const PollRecord& polls, MetricsSettings metrics, Identity identity,
                           const common::Clock& clock)
    : Monitor(monitor),
      NameTable(std::move(names)),
      Api(api_mode),
      Polls(polls),
      Metrics(metrics),
      Id(std::move(identity)),
      Time(clock) {}

int ServicePages::HistoryCount() const { return Monitor.HistoryCount(); }

HistoryView ServicePages::HistorySince(std::uint64_t since) const { return Monitor.HistorySince(since); }

HistoryView ServicePages::HistoryNewest() const { return Monitor.HistoryNewest(); }

std::string ServicePages::RenderTable(int window, bool html_breaks) const {
  return Monitor.RenderTable(window, html_breaks);
}

std::vector<HostRow> ServicePages::Rows(int window) const { return Monitor.Rows(window); }

HostDevices ServicePages::Devices() const { return DeviceTableRef != nullptr ? DeviceTableRef->Devices() : HostDevices(); }

bool ServicePages::HasHostNames() const { return NameTable != nullptr; }

std::string ServicePages::RenderHosts() const {
  std::string text;
  NameTable->RenderHosts(text);
  return text;
}

std::shared_ptr<const HostNames> ServicePages::Names() const {
  static const auto kNone = std::make_shared<const HostNames>();
  return NameTable != nullptr ? NameTable->Names() : kNone;
}

bool ServicePages::ApiMode() const { return Api; }

StatusFigures ServicePages::Status() const {
  StatusFigures status;
  status.Version = Id.Version;
  status.TrafficSource = TrafficSource;
  status.Started = Id.Started;
  const PollRecord::Figures polls = Polls.Read();
  status.Polls = polls.Polls;
  status.FailedPolls = polls.FailedPolls;
  status.LastSuccess = polls.LastSuccess;
  status.LastError = polls.LastError;
  status.LastPollSeconds = polls.LastDuration.count();
  status.Stale = !polls.LastSuccessSteady || Time.SteadyNow() - *polls.LastSuccessSteady > kStaleAfter;
  status.Seq = Monitor.HistoryNewest().NewestSeq;
  status.Hosts = Monitor.Table().HostCount();
  status.Snapshots = Monitor.HistoryCount();
  if (NameTable != nullptr) {
    const double age = NameTable->NamesAgeSeconds();
    if (age >= 0) status.NamesAgeSeconds = age;
    status.NameRefreshes = NameTable->Refreshes();
    status.NameRefreshFailures = NameTable->RefreshFailures();
  }
  status.Answers = Counters.Read();
  if (QuotaWarnings) status.QuotaWarnings = QuotaWarnings();
  if (FlowKernelDrops) status.FlowKernelDrops = FlowKernelDrops();
  if (Ipv6Unattributed) status.Ipv6UnattributedBytes = Ipv6Unattributed();
  if (FlowSampling) status.FlowSampling = FlowSampling();
  if (FlowInput) {
    status.FlowInput = FlowInput();
    status.Stale = status.Stale || status.FlowInput->Silent;
  }
  return status;
}

std::vector<MetricFamily> ServicePages::ExtraMetrics() const {
  std::vector<MetricFamily> all;
  for (const ExtraMetricsHook& hook : ExtraHooks) {
    std::vector<MetricFamily> families = hook();
    all.insert(all.end(), std::make_move_iterator(families.begin()), std::make_move_iterator(families.end()));
  }
  return all;
}

bool ServicePages::Monitors(std::uint32_t address) const { return Monitor.Table().FindHost(address) >= 0; }

int ServicePages::MetricsHostLimit() const { return Metrics.HostLimit; }

void ServicePages::Answered(PageKind page) const { Counters.Count(page); }

}  // namespace flowkeeper
