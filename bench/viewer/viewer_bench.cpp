// Processing one live table of 1000 hosts: split the page, parse, sort, name, format, update the grid.
#include "viewer/host_grid.h"
#include "viewer/host_names.h"
#include "viewer/host_table.h"
#include "viewer/page_lines.h"


#include <benchmark/benchmark.h>

#include <string>

namespace flowlens {
namespace {

// The live page of `hosts` hosts, as the service sends it.
std::string LivePage(int hosts) {
  std::string page = "<html><head><title>Live traffic</title></head>IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
  for (int i = 0; i < hosts; ++i) {
    const std::string address = "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
    page += address + "," + std::to_string((i * 7919) % 100000) + "," + std::to_string((i * 104729) % 1000000) + "," +
            std::to_string(1000000000LL - i * 1000LL) + "," + std::to_string(900000000LL - i * 999LL) + "<BR />\r";
  }
  return page + "</body></html>";
}

void BM_ProcessLiveTable(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const bool by_speed = state.range(1) != 0;
  const std::string page = LivePage(hosts);
  TQuickList names;
  for (int i = 0; i < hosts; i += 2) names.Add("10.0." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256) + "=host-" + std::to_string(i));
  TidyHostNames(names);
  HostGrid grid;
  grid.resize(549, 800);
  grid.show();
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  for (auto _ : state) {
    const std::vector<std::string> lines = SplitLines(page);
    const TableView view = BuildTableView(lines, {true, by_speed, false});
    const std::vector<QString> display = DisplayNames(view.Hosts, names);
    grid.Cells().ShowRows(RowTexts(view, display, {}, true, locale), view.RowCount);
    grid.viewport()->repaint();  // the visible cells drawn by the owner-draw rules
    benchmark::DoNotOptimize(grid.Cells().GridRowCount());
  }
  state.SetItemsProcessed(state.iterations() * hosts);
}
BENCHMARK(BM_ProcessLiveTable)->Args({1000, 0})->Args({1000, 1})->Args({200, 0})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flowlens
