// A PageSource with fixed contents for the HTTP tests.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/pages/page_source.h"

namespace flowkeeper {

// History entries are given newest first and numbered from the oldest
// (seq 1) up; every snapshot was taken at SnapshotTime. RenderTable records
// its last window and answers "table(window,breaks)"; with Throws set,
// RenderTable and RenderHosts throw "Cannot render table". The snapshots,
// their derived forms and the caches last until the next AddSnapshot.
// Thread-safe once filled: the tests fill it before a server reads it.
class FakePageSource : public PageSource {
 public:
  std::vector<std::shared_ptr<const std::string>> History;
  std::vector<HostRow> Table;
  HostNames NameList;
  HostDevices DeviceList;
  StatusFigures Figures;
  std::vector<MetricFamily> Extra;  // ExtraMetrics
  mutable int ExtraMetricsCalls = 0;
  WallTime SnapshotTime = WallTime(std::chrono::seconds(1796983200));  // 2026-12-11T10:00:00Z
  int HostLimit = 5000;
  bool NamesConfigured = false;
  bool Api = false;
  bool Throws = false;
  std::string Hosts = "192.168.20.1=gateway\r";
  mutable std::atomic<int> LastWindow{-12345};
  mutable PageCounters Counters;

  void AddSnapshot(std::string text) {
    History.push_back(std::make_shared<const std::string>(std::move(text)));
    Entries.clear();
    for (std::size_t seq = 1; seq <= History.size(); ++seq) {
      auto snapshot = std::make_shared<Snapshot>();
      snapshot->Seq = seq;
      snapshot->Time = SnapshotTime;
      snapshot->Text = History[History.size() - seq];
      Entries.push_back(std::move(snapshot));
    }
    NewestCache = std::make_shared<common::OnceText>();
    WholeCache = std::make_shared<common::OnceValue<Page>>();
    WholeTextCache = std::make_shared<common::OnceValue<Page>>();
  }

  int HistoryCount() const override { return static_cast<int>(History.size()); }
  HistoryView HistorySince(std::uint64_t since) const override {
    HistoryView view = Caches();
    const std::uint64_t count = History.size();
    if (since > count) since = 0;
    for (std::uint64_t seq = since + 1; seq <= count; ++seq) view.Snapshots.push_back(Entry(seq));
    return view;
  }
  HistoryView HistoryNewest() const override {
    HistoryView view = Caches();
    if (!History.empty()) view.Snapshots.push_back(Entry(History.size()));
    return view;
  }
  std::string RenderTable(int window, bool html_breaks) const override {
    if (Throws) throw std::runtime_error("Cannot render table");
    LastWindow = window;
    return "table(" + std::to_string(window) + "," + (html_breaks ? "breaks" : "plain") + ")";
  }
  std::vector<HostRow> Rows(int window) const override {
    LastWindow = window;
    return Table;
  }
  HostDevices Devices() const override { return DeviceList; }
  bool HasHostNames() const override { return NamesConfigured; }
  std::string RenderHosts() const override {
    if (Throws) throw std::runtime_error("Cannot render table");
    return Hosts;
  }
  std::shared_ptr<const HostNames> Names() const override {
    return std::make_shared<const HostNames>(NameList);
  }
  bool ApiMode() const override { return Api; }
  StatusFigures Status() const override { return Figures; }
  std::vector<MetricFamily> ExtraMetrics() const override {
    ++ExtraMetricsCalls;
    return Extra;
  }
  WallTime Started() const override { return Figures.Started; }
  int MetricsHostLimit() const override { return HostLimit; }
  bool Monitors(std::uint32_t address) const override {
    for (const HostRow& row : Table) {
      if (row.IP == address) return true;
    }
    return false;
  }
  void Answered(PageKind page) const override { Counters.Count(page); }

 private:
  HistoryView Caches() const {
    HistoryView view;
    view.NewestDerived = NewestCache;
    view.WholeDerived = WholeCache;
    view.WholeText = WholeTextCache;
    view.NewestSeq = History.size();
    return view;
  }
  std::shared_ptr<const Snapshot> Entry(std::uint64_t seq) const { return Entries[seq - 1]; }

  std::vector<std::shared_ptr<const Snapshot>> Entries;  // oldest first
  std::shared_ptr<common::OnceText> NewestCache = std::make_shared<common::OnceText>();
  std::shared_ptr<common::OnceValue<Page>> WholeCache = std::make_shared<common::OnceValue<Page>>();
  std::shared_ptr<common::OnceValue<Page>> WholeTextCache = std::make_shared<common::OnceValue<Page>>();
};

}  // namespace flowkeeper
