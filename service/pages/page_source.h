// What the HTTP pages read from the running service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/pages/page_counters.h"
#include "service/pages/status_figures.h"
#include "service/naming/host_devices.h"
#include "service/naming/host_names.h"
#include "service/page_types.h"
#include "service/traffic/history.h"
#include "service/traffic/sniff.h"

namespace flowkeeper {

// The data behind the pages. ServicePages (service/pages/) implements it over
// the traffic monitor, the host-name table and what the service module hands
// it; tests use fakes. Every method may be called from several HTTP threads
// at once and must be thread-safe.
class PageSource {
 public:
  virtual ~PageSource() = default;

  // Number of stored snapshots, 0 to 100.
  virtual int HistoryCount() const = 0;
  // The stored snapshots numbered above `since`, taken at once (see SnapshotHistory::Since).
  virtual HistoryView HistorySince(std::uint64_t since) const = 0;
  // The newest stored snapshot alone (see SnapshotHistory::Newest).
  virtual HistoryView HistoryNewest() const = 0;
  // The host table rendered now, speeds averaged over `window` polls.
  virtual std::string RenderTable(int window, bool html_breaks) const = 0;
  // The host table now, in the order RenderTable lists it.
  virtual std::vector<HostRow> Rows(int window) const = 0;
  // Per host, its device's MAC address and the IPv6 addresses credited to it;
  // empty when IPv6 traffic is not credited to devices.
  virtual HostDevices Devices() const = 0;
  // False when no host-name table exists (no router login configured).
  virtual bool HasHostNames() const = 0;
  // The host-name listing; REQUIRES: HasHostNames().
  virtual std::string RenderHosts() const = 0;
  // Names by address; never null, empty without a host-name table.
  virtual std::shared_ptr<const HostNames> Names() const = 0;
  // Appliance API mode ("/ip" then answers with an empty body).
  virtual bool ApiMode() const = 0;
  // The service's figures now (what "/api/status" shows; the families of
  // other parts are apart, in ExtraMetrics).
  virtual StatusFigures Status() const = 0;
  // The metric families of other parts of the service (the flow collector,
  // the usage record), gathered now for "/metrics" alone.
  virtual std::vector<MetricFamily> ExtraMetrics() const = 0;
  // When the service started (as Status().Started, without gathering the rest).
  virtual WallTime Started() const = 0;
  // At most this many hosts are listed on "/metrics".
  virtual int MetricsHostLimit() const = 0;
  // Whether `address` is a host of the table now.
  virtual bool Monitors(std::uint32_t address) const = 0;
  // Counts one answer of `page`.
  virtual void Answered(PageKind page) const = 0;
};

}  // namespace flowkeeper
