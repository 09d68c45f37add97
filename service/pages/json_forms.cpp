// The JSON forms of the service's data, serialised by Boost.JSON.
#include "service/pages/json_forms.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "common/utf8.h"
#include "service/traffic/address.h"
#include "common/counts.h"
#include "common/line_reader.h"

namespace flowkeeper {
namespace {

namespace json = boost::json;

constexpr std::string_view kHtmlBreak = "<BR />";

json::value TimeOrNull(const std::optional<WallTime>& time) {
  if (!time) return nullptr;
  return json::string(Rfc3339(*time));
}

// Fields of one table line: address, send speed, receive speed, totals.
struct LineFields {
  std::string_view Address;
  int64_t Values[4] = {0, 0, 0, 0};
};

std::optional<LineFields> ReadLine(std::string_view line) {
  if (line.ends_with(kHtmlBreak)) line.remove_suffix(kHtmlBreak.size());
  LineFields fields;
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  fields.Address = line.substr(0, comma);
  line.remove_prefix(comma + 1);
  for (int64_t& value : fields.Values) {
    const size_t end = line.find(',');
    const std::optional<int64_t> number = common::ParseInt64(line.substr(0, end));
    if (!number) return std::nullopt;
    value = *number;
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  }
  return fields;
}

// Calls `visit` with each host line of a snapshot's table text.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  common::LineReader lines(text);
  std::string_view line;
  lines.Next(line);  // the header
  while (lines.Next(line)) {
    if (const std::optional<LineFields> fields = ReadLine(line)) visit(*fields);
  }
}

json::array FlowSamplingJson(const std::vector<ExporterSamplingFigure>& exporters) {
  json::array list;
  for (const ExporterSamplingFigure& exporter : exporters) {
    // A whole interval is written as an integer ("100", not "1E2").
    const double whole = std::floor(exporter.Interval);
    const json::value interval = whole == exporter.Interval && whole < 1e15 ? json::value(static_cast<std::int64_t>(whole))
                                                                            : json::value(exporter.Interval);
    list.push_back({{"exporter", exporter.Exporter}, {"interval", interval}, {"from", exporter.From}});
  }
  return list;
}

json::array SourcesJson(const std::vector<FlowSourceFigures>& sources) {
  json::array array;
  for (const FlowSourceFigures& source : sources) {
    array.push_back({{"address", source.Address}, {"last_datagram", TimeOrNull(source.LastDatagram)}});
  }
  return array;
}

json::value FlowInputJson(const std::optional<FlowInputFigures>& input) {
  if (!input) return nullptr;
  json::array notes;
  for (const std::string& note : input->Notes) notes.emplace_back(note);
  return {{"silence_seconds", input->SilenceSeconds},
          {"silent", input->Silent},
          {"exporters", SourcesJson(input->Exporters)},
          {"foreign_senders", SourcesJson(input->Foreign)},
          {"notes", std::move(notes)}};
}

}  // namespace

std::string Rfc3339(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

std::string StatusJson(const StatusFigures& status) {
  json::object object;
  object["version"] = status.Version;
  object["traffic_source"] = status.TrafficSource;
  object["started"] = Rfc3339(status.Started);
  object["polls"] = status.Polls;
  object["failed_polls"] = status.FailedPolls;
  object["seq"] = status.Seq;
  object["last_success"] = TimeOrNull(status.LastSuccess);
  if (status.LastError) {
    object["last_error"] = {{"message", common::ToUtf8(status.LastError->Message)},
                            {"time", Rfc3339(status.LastError->Time)}};
  } else {
    object["last_error"] = nullptr;
  }
  object["stale"] = status.Stale;
  object["hosts"] = status.Hosts;
  object["snapshots"] = status.Snapshots;
  object["names_age_seconds"] = status.NamesAgeSeconds ? json::value(*status.NamesAgeSeconds) : json::value(nullptr);
  json::array warnings;
  for (const QuotaWarning& warning : status.QuotaWarnings) {
    warnings.push_back({{"address", warning.Address},
                        {"name", common::ToUtf8(warning.Name)},
                        {"quota_bytes", warning.QuotaBytes},
                        {"period_bytes", warning.PeriodBytes},
                        {"percent", warning.Percent}});
  }
  object["quota_warnings"] = std::move(warnings);
  if (status.FlowKernelDrops) object["flow_kernel_dropped_datagrams"] = *status.FlowKernelDrops;
  object["ipv6_unattributed_bytes"] =
      status.Ipv6UnattributedBytes ? json::value(*status.Ipv6UnattributedBytes) : json::value(nullptr);
  if (status.FlowSampling) object["flow_sampling"] = FlowSamplingJson(*status.FlowSampling);
  object["flow_input"] = FlowInputJson(status.FlowInput);
  return json::serialize(object);
}

std::string HostsJson(const Snapshot* newest, int window, const std::vector<HostRow>& rows, const HostNames& names,
                      const HostDevices& devices) {
  // One arena for the whole document: thousands of small objects, freed at once.
  json::monotonic_resource arena;
  json::object document(&arena);
  document["seq"] = newest != nullptr ? newest->Seq : 0;
  document["time"] = newest != nullptr ? json::value(Rfc3339(newest->Time)) : json::value(nullptr);
  document["window"] = window;
  json::array& hosts = document["hosts"].emplace_array();
  hosts.reserve(rows.size());
  char address[16];
  for (const HostRow& row : rows) {
    const std::string_view dotted(address, WriteIP(address, row.IP));
    const auto name = names.find(dotted);
    json::object& host = hosts.emplace_back(json::object(&arena)).as_object();
    host.reserve(8);
    host.emplace("address", dotted);
    host.emplace("name", name == names.end() ? std::string() : common::ToUtf8(name->second));
    host.emplace("send_speed", row.SendSpeed);
    host.emplace("recv_speed", row.RecvSpeed);
    host.emplace("send_total", row.SendTotal);
    host.emplace("recv_total", row.RecvTotal);
    const auto device = devices.find(row.IP);
    host.emplace("mac", device == devices.end() ? std::string_view() : std::string_view(device->second.Mac));
    json::array& ipv6 = host["ipv6"].emplace_array();
    if (device != devices.end()) {
      for (const std::string& ipv6_address : device->second.Ipv6) ipv6.emplace_back(ipv6_address);
    }
  }
  return json::serialize(document);
}

std::string SnapshotJson(const Snapshot& snapshot) {
  json::monotonic_resource arena;
  json::object document(&arena);
  document["seq"] = snapshot.Seq;
  document["time"] = Rfc3339(snapshot.Time);
  json::array& hosts = document["hosts"].emplace_array();
  ForEachLine(*snapshot.Text, [&](const LineFields& line) {
    json::object& host = hosts.emplace_back(json::object(&arena)).as_object();
    host.reserve(5);
    host.emplace("address", line.Address);
    host.emplace("send_speed", line.Values[0]);
    host.emplace("recv_speed", line.Values[1]);
    host.emplace("send_total", line.Values[2]);
    host.emplace("recv_total", line.Values[3]);
  });
  return json::serialize(document);
}

std::string NamesJson(const std::vector<std::shared_ptr<const Snapshot>>& snapshots, const HostNames& names) {
  json::object object;
  if (names.empty()) return json::serialize(object);
  std::unordered_set<std::string_view> seen;
  for (const auto& snapshot : snapshots) {
    ForEachLine(*snapshot->Text, [&](const LineFields& line) {
      if (!seen.insert(line.Address).second) return;
      const auto name = names.find(line.Address);
      if (name != names.end()) object[line.Address] = common::ToUtf8(name->second);
    });
  }
  return json::serialize(object);
}

}  // namespace flowkeeper
