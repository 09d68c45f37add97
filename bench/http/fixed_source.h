// A page source of fixed snapshots for the HTTP benchmarks and the load runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service/pages/page_source.h"
#include "service/traffic/address.h"

namespace flowkeeper {

// `snapshots` snapshots of `hosts` hosts in 10.x.y.z held in a real history;
// the table is the newest snapshot's; every host has a name. Never changes
// after construction, so its caches are made once and kept.
class FixedPageSource : public PageSource {
 public:
  FixedPageSource(int hosts, int snapshots) {
    for (int seed = 0; seed < snapshots; ++seed) {
      Table.clear();
      std::string text = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
      for (int i = 0; i < hosts; ++i) {
        const HostRow row{0x0A000000u + static_cast<uint32_t>(i + 1), (i * 7919LL + seed * 104729LL) % 250000,
                          (i * 15485863LL + seed * 31LL) % 1250000, 1000000000LL + i * 7654321LL + seed * 250000LL,
                          8000000000LL + i * 97654321LL + seed * 1250000LL};
        Table.push_back(row);
        text += IPToStr(row.IP) + "," + std::to_string(row.SendSpeed) + "," + std::to_string(row.RecvSpeed) + "," +
                std::to_string(row.SendTotal) + "," + std::to_string(row.RecvTotal) + "<BR />\r";
      }
      History.Push(std::make_shared<const std::string>(std::move(text)), std::chrono::system_clock::now());
    }
    NameList = std::make_shared<HostNames>();
    for (const HostRow& row : Table) NameList->emplace(IPToStr(row.IP), "host-" + std::to_string(row.IP & 0xFFFF));
  }

  int HistoryCount() const override { return History.Count(); }
  HistoryView HistorySince(std::uint64_t since) const override { return History.Since(since); }
  HistoryView HistoryNewest() const override { return History.Newest(); }
  std::string RenderTable(int, bool) const override { return *History.Entry(0); }
  std::vector<HostRow> Rows(int) const override { return Table; }
  HostDevices Devices() const override { return {}; }
  bool HasHostNames() const override { return false; }
  std::string RenderHosts() const override { return {}; }
  std::shared_ptr<const HostNames> Names() const override { return NameList; }
  bool ApiMode() const override { return false; }
  StatusFigures Status() const override {
    StatusFigures status;
    status.Version = "bench";
    status.TrafficSource = "Accounting";
    status.Hosts = static_cast<int>(Table.size());
    status.Snapshots = History.Count();
    status.Answers = Counters.Read();
    return status;
  }
  std::vector<MetricFamily> ExtraMetrics() const override { return {}; }
  WallTime Started() const override { return {}; }
  int MetricsHostLimit() const override { return 5000; }
  bool Monitors(std::uint32_t address) const override {
    return std::any_of(Table.begin(), Table.end(), [address](const HostRow& row) { return row.IP == address; });
  }
  void Answered(PageKind page) const override { Counters.Count(page); }

 private:
  SnapshotHistory History;
  std::vector<HostRow> Table;
  std::shared_ptr<HostNames> NameList;
  mutable PageCounters Counters;
};

}  // namespace flowkeeper
