// One table text of the service read into host lines, and the grid and chart rules applied to it.
#include "viewer/host_table.h"

#include "common/counts.h"
#include "common/fields.h"
#include "viewer/charts/str_to_ip.h"
#include "viewer/page_lines.h"

#include <algorithm>
#include <unordered_set>

namespace flowlens {

int64_t ReadInt64(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  return common::ParseInt64(field).value_or(0);
}

namespace {

int64_t SpeedSumOf(std::string_view whole_line) {
  return common::AddWrapping(ReadInt64(common::ExtractField(whole_line, ',', 1)), ReadInt64(common::ExtractField(whole_line, ',', 2)));
}

}  // namespace

HostLine ParseHostLine(std::string_view line) {
  const std::string_view cut = CutAtTag(line);
  HostLine host;
  host.Address = std::string(common::ExtractField(cut, ',', 0));
  host.SendSpeed = ReadInt64(common::ExtractField(cut, ',', 1));
  host.RecvSpeed = ReadInt64(common::ExtractField(cut, ',', 2));
  host.SendTotal = ReadInt64(common::ExtractField(cut, ',', 3));
  host.RecvTotal = ReadInt64(common::ExtractField(cut, ',', 4));
  host.SpeedSum = SpeedSumOf(line);
  return host;
}

int CompareSpeed(std::string_view a, std::string_view b) {
  const int64_t sa = SpeedSumOf(a);
  const int64_t sb = SpeedSumOf(b);
  if (sa == sb) return 0;
  return sa < sb ? 1 : -1;
}

TableView BuildTableView(const std::vector<std::string>& lines, const TableOptions& options) {
  TableView view;
  if (lines.size() > 2) {
    view.Hosts.reserve(lines.size() - 2);
    for (size_t i = 1; i + 1 < lines.size(); ++i) view.Hosts.push_back(ParseHostLine(lines[i]));
  }
  if (options.BySpeed) {
    std::stable_sort(view.Hosts.begin(), view.Hosts.end(),
                     [](const HostLine& a, const HostLine& b) { return a.SpeedSum > b.SpeedSum; });
  }

  std::unordered_set<uint32_t> charted;  // series tags placed by this table
  for (size_t index = 0; index < view.Hosts.size(); ++index) {
    const HostLine& host = view.Hosts[index];
    const int i = static_cast<int>(index) + 1;  // host line number, as the grid counts rows
    const bool idle = common::AddWrapping(host.SendSpeed, host.RecvSpeed) <= 0;
    const bool hidden = (i >= kOtherFromLine && idle && options.ActiveOnly) || (options.BySpeed && idle);
    if (options.Live && !hidden) view.Rows.push_back(static_cast<int>(index));

    view.SendTotalSum = common::AddWrapping(view.SendTotalSum, host.SendTotal);
    view.RecvTotalSum = common::AddWrapping(view.RecvTotalSum, host.RecvTotal);
    view.SendSpeedSum = common::AddWrapping(view.SendSpeedSum, host.SendSpeed);
    view.RecvSpeedSum = common::AddWrapping(view.RecvSpeedSum, host.RecvSpeed);
    if (i < kOtherFromLine) {
      if (charted.insert(StrToIP(host.Address)).second) {
        view.Plots.push_back({static_cast<int>(view.Plots.size()), static_cast<int>(index)});
      }
    } else {
      view.OtherSendSpeed = common::AddWrapping(view.OtherSendSpeed, host.SendSpeed);
      view.OtherRecvSpeed = common::AddWrapping(view.OtherRecvSpeed, host.RecvSpeed);
    }
  }
  view.RowCount = options.ActiveOnly ? static_cast<int>(view.Rows.size()) + 1 : static_cast<int>(view.Hosts.size()) + 1;
  // "Other" has the tag of 0.0.0.0; a host with that tag already holds the series.
  view.PlotOther = view.Hosts.size() >= static_cast<size_t>(kOtherFromLine) + 1 && !charted.contains(StrToIP("0.0.0.0"));
  view.OtherPosition = static_cast<int>(view.Plots.size());
  return view;
}

}  // namespace flowlens
