// The "/metrics" page: the host table and the service's own figures in the Prometheus text format 0.0.4.
#include "service/pages/metrics_page.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/utf8.h"
#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

// Appends families one line at a time to one buffer.
class MetricsText {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    Text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    Text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  void Sample(std::string_view name, std::string_view labels, int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Line(name, labels).append(digits, static_cast<std::size_t>(end - digits)).append("\n");
  }
  void Sample(std::string_view name, std::string_view labels, double value) {
    char digits[32];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // to_chars writes "inf" and "nan"; the format spells them "+Inf", "-Inf" and "NaN".
    std::string_view text(digits, static_cast<std::size_t>(end - digits));
    if (std::isnan(value)) text = "NaN";
    if (std::isinf(value)) text = value > 0 ? "+Inf" : "-Inf";
    Line(name, labels).append(text).append("\n");
  }
  std::string Take() { return std::move(Text); }
  void Reserve(std::size_t bytes) { Text.reserve(bytes); }

 private:
  std::string& Line(std::string_view name, std::string_view labels) {
    Text.append(name);
    if (!labels.empty()) Text.append("{").append(labels).append("}");
    return Text.append(" ");
  }
  std::string Text;
};

std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + EscapeLabel(value) + "\"";
}

void HostFamilies(MetricsText& out, const std::vector<HostRow>& rows, std::size_t listed, const HostNames& names) {
  std::vector<std::string> addresses, labels;
  addresses.reserve(listed);
  labels.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) {
    addresses.push_back(IPToStr(rows[i].IP));
    labels.push_back("address=\"" + addresses[i] + "\"");
  }
  out.Family("flowkeeper_host_sent_bytes_total", "counter", "Bytes the host sent since its totals were last cleared.");
  for (std::size_t i = 0; i < listed; ++i) out.Sample("flowkeeper_host_sent_bytes_total", labels[i], rows[i].SendTotal);
  out.Family("flowkeeper_host_received_bytes_total", "counter",
             "Bytes the host received since its totals were last cleared.");
  for (std::size_t i = 0; i < listed; ++i)
    out.Sample("flowkeeper_host_received_bytes_total", labels[i], rows[i].RecvTotal);
  out.Family("flowkeeper_host_info", "gauge", "The host's name from the router's static DNS entries and DHCP leases.");
  for (std::size_t i = 0; i < listed; ++i) {
    const auto name = names.find(addresses[i]);
    if (name != names.end()) out.Sample("flowkeeper_host_info", labels[i] + "," + Label("name", name->second), int64_t{1});
  }
  out.Family("flowkeeper_hosts_left_out", "gauge", "Hosts of the table not listed here (MetricsHostLimit).");
  out.Sample("flowkeeper_hosts_left_out", "", static_cast<int64_t>(rows.size() - listed));
}

void ServiceFamilies(MetricsText& out, const StatusFigures& status) {
  out.Family("flowkeeper_polls_total", "counter", "Polls of the router, failed ones included.");
  out.Sample("flowkeeper_polls_total", "", static_cast<int64_t>(status.Polls));
  out.Family("flowkeeper_failed_polls_total", "counter", "Polls of the router that failed.");
  out.Sample("flowkeeper_failed_polls_total", "", static_cast<int64_t>(status.FailedPolls));
  out.Family("flowkeeper_last_poll_duration_seconds", "gauge", "Duration of the newest poll.");
  out.Sample("flowkeeper_last_poll_duration_seconds", "", status.LastPollSeconds);
  out.Family("flowkeeper_last_successful_poll_timestamp_seconds", "gauge",
             "Unix time of the newest successful poll, 0 before the first.");
  const double last = status.LastSuccess
                          ? std::chrono::duration<double>(status.LastSuccess->time_since_epoch()).count()
                          : 0.0;
  out.Sample("flowkeeper_last_successful_poll_timestamp_seconds", "", last);
  out.Family("flowkeeper_hosts", "gauge", "Hosts in the table.");
  out.Sample("flowkeeper_hosts", "", static_cast<int64_t>(status.Hosts));
  out.Family("flowkeeper_snapshots", "gauge", "Snapshots held in the history.");
  out.Sample("flowkeeper_snapshots", "", static_cast<int64_t>(status.Snapshots));
  out.Family("flowkeeper_http_answers_total", "counter", "Answers sent, by page.");
  for (const AnswerCount& answers : status.Answers)
    out.Sample("flowkeeper_http_answers_total", Label("page", answers.Page), static_cast<int64_t>(answers.Count));
  out.Family("flowkeeper_name_refreshes_total", "counter", "Host-name refreshes from the router.");
  out.Sample("flowkeeper_name_refreshes_total", "", static_cast<int64_t>(status.NameRefreshes));
  out.Family("flowkeeper_name_refresh_failures_total", "counter", "Host-name refreshes in which a query failed.");
  out.Sample("flowkeeper_name_refresh_failures_total", "", static_cast<int64_t>(status.NameRefreshFailures));
}

// Families of other parts of the service (the flow collector's counters per exporter).
void ExtraFamilies(MetricsText& out, const std::vector<MetricFamily>& families) {
  for (const MetricFamily& family : families) {
    out.Family(family.Name, family.Type, family.Help);
    for (const MetricSample& sample : family.Samples) {
      std::string labels;
      for (const auto& [name, value] : sample.Labels) {
        if (!labels.empty()) labels += ",";
        labels += Label(name, value);
      }
      out.Sample(family.Name, labels, sample.Value);
    }
  }
}

}  // namespace

std::string EscapeLabel(std::string_view value) {
  const std::string utf8 = common::ToUtf8(value);
  std::string escaped;
  escaped.reserve(utf8.size());
  for (const char c : utf8) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

Page MetricsPage(const PageSource& source) {
  const std::vector<HostRow> rows = source.Rows(0);  // largest totals first
  const std::size_t listed = std::min(rows.size(), static_cast<std::size_t>(std::max(0, source.MetricsHostLimit())));
  const StatusFigures status = source.Status();
  MetricsText out;
  out.Reserve(180 * listed + 4096);
  HostFamilies(out, rows, listed, *source.Names());
  ServiceFamilies(out, status);
  ExtraFamilies(out, source.ExtraMetrics());
  out.Family("flowkeeper_build_info", "gauge", "The running build of flowkeeper.");
  out.Sample("flowkeeper_build_info", Label("version", status.Version), int64_t{1});
  Page page;
  page.ContentType = kMetricsType;
  page.AddOwned(out.Take());
  return page;
}

void MountMetricsPage(RouteTable& routes, std::string_view mount, const PageSource& source) {
  routes.Add(mount, "/metrics", [&source](const RouteRequest&) { return MetricsPage(source); });
}

}  // namespace flowkeeper
