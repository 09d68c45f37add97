// Fuzz target: any bytes as a fetched page read by the viewer as a live table and as a history.
#include "viewer/host_table.h"
#include "viewer/page_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = flowlens::SplitLines(text);
  for (const bool by_speed : {false, true}) {
    for (const bool active_only : {false, true}) {
      const flowlens::TableView view = flowlens::BuildTableView(lines, {true, by_speed, active_only});
      // Every index the window will follow must point into the table.
      for (const int row : view.Rows) {
        if (row < 0 || static_cast<size_t>(row) >= view.Hosts.size()) __builtin_trap();
      }
      for (const flowlens::TablePlot& plot : view.Plots) {
        if (plot.Host < 0 || static_cast<size_t>(plot.Host) >= view.Hosts.size()) __builtin_trap();
        if (plot.Position >= flowlens::kOtherFromLine) __builtin_trap();
      }
    }
  }
  for (const std::vector<std::string>& table : flowlens::SplitHistory(lines)) {
    static_cast<void>(flowlens::BuildTableView(table, {false, false, true}));
  }
  for (const std::string& line : lines) static_cast<void>(flowlens::DecodeText(line));
  return 0;
}
