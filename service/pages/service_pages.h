// The running service's data as the HTTP pages read it.
#pragma once

#include "common/clock.h"
#include "service/pages/page_counters.h"
#include "service/pages/page_source.h"
#include "service/pages/metrics_settings.h"
#include "service/pages/poll_record.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowkeeper {

class DeviceTable;
class TGetIPS;
class TTrafficMonitor;

// Serves the pages from the traffic monitor, the host-name table and the
// poll record. Holds references only; the service module owns them and
// outlives the server. The hooks are set before the server starts and only
// called afterwards; Counters is lock-free. Everything else is read through
// the owners' own locks.
class ServicePages : public PageSource {
 public:
  struct Identity {
    std::string Version;
    WallTime Started;
  };
  using QuotaWarningsHook = std::function<std::vector<QuotaWarning>()>;
  using ExtraMetricsHook = std::function<std::vector<MetricFamily>()>;
  using CountHook = std::function<std::uint64_t()>;
  using Ipv6UnattributedHook = std::function<int64_t()>;
  using FlowSamplingHook = std::function<std::vector<ExporterSamplingFigure>()>;
  using FlowInputHook = std::function<FlowInputFigures()>;

  ServicePages(const TTrafficMonitor& monitor, std::shared_ptr<TGetIPS> names, bool api_mode,
               const PollRecord& polls, MetricsSettings metrics, Identity identity,
               const common::Clock& clock);

  // The hosts over their quota's warning level, for the status page; none by default.
  void SetQuotaWarnings(QuotaWarningsHook hook) { QuotaWarnings = std::move(hook); }
  // Adds metric families of another part of the service (the flow collector, the usage record) to "/metrics".
  void AddExtraMetrics(ExtraMetricsHook hook) { ExtraHooks.push_back(std::move(hook)); }
  // "Accounting" (the default) or "Flow", for the status page.
  void SetTrafficSource(std::string source) { TrafficSource = std::move(source); }
  // The flow datagrams the kernel dropped, for the status page (Flow only).
  void SetFlowKernelDrops(CountHook hook) { FlowKernelDrops = std::move(hook); }
  // The device table behind the hosts' "mac" and "ipv6"; none by default.
  void SetDevices(std::shared_ptr<const DeviceTable> devices) { DeviceTableRef = std::move(devices); }
  // The IPv6 bytes the flow input credited to no host, for the status page; absent by default.
  void SetIpv6Unattributed(Ipv6UnattributedHook hook) { Ipv6Unattributed = std::move(hook); }
  // The sampling in force per flow exporter, for the status page; absent by default.
  void SetFlowSampling(FlowSamplingHook hook) { FlowSampling = std::move(hook); }
  // The flow input's senders and silence, for the status page (Flow only); a
  // silent input makes the status stale.
  void SetFlowInput(FlowInputHook hook) { FlowInput = std::move(hook); }

  int HistoryCount() const override;
  HistoryView HistorySince(std::uint64_t since) const override;
  HistoryView HistoryNewest() const override;
  std::string RenderTable(int window, bool html_breaks) const override;
  std::vector<HostRow> Rows(int window) const override;
  HostDevices Devices() const override;
  bool HasHostNames() const override;
  std::string RenderHosts() const override;
  std::shared_ptr<const HostNames> Names() const override;
  bool ApiMode() const override;
  StatusFigures Status() const override;
  std::vector<MetricFamily> ExtraMetrics() const override;
  WallTime Started() const override { return Id.Started; }
  int MetricsHostLimit() const override;
  bool Monitors(std::uint32_t address) const override;
  void Answered(PageKind page) const override;

 private:
  const TTrafficMonitor& Monitor;
  const std::shared_ptr<TGetIPS> NameTable;
  const bool Api;
  const PollRecord& Polls;
  const MetricsSettings Metrics;
  const Identity Id;
  const common::Clock& Time;
  QuotaWarningsHook QuotaWarnings;
  std::vector<ExtraMetricsHook> ExtraHooks;
  std::string TrafficSource = "Accounting";
  CountHook FlowKernelDrops;
  std::shared_ptr<const DeviceTable> DeviceTableRef;
  Ipv6UnattributedHook Ipv6Unattributed;
  FlowSamplingHook FlowSampling;
  FlowInputHook FlowInput;
  mutable PageCounters Counters;
};

}  // namespace flowkeeper
