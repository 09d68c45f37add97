// The "/metrics" page: the host table and the service's own figures in the Prometheus text format 0.0.4.
#include "service/pages/metrics_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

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

// One router's figures, read once for the page.
struct RouterFigures {
  std::string RouterLabel;  // router="NAME"
  std::vector<HostRow> Rows;  // largest totals first
  std::size_t Listed = 0;     // the first Listed rows are shown
  std::shared_ptr<const HostNames> Names;
  StatusFigures Status;
  std::vector<MetricFamily> Extra;
};

RouterFigures ReadFigures(const MetricsRouter& router) {
  RouterFigures figures;
  figures.RouterLabel = Label("router", router.Name);
  figures.Rows = router.Source.Rows(0);
  const auto limit = static_cast<std::size_t>(std::max(0, router.Source.MetricsHostLimit()));
  figures.Listed = std::min(figures.Rows.size(), limit);
  figures.Names = router.Source.Names();
  figures.Status = router.Source.Status();
  figures.Extra = router.Source.ExtraMetrics();
  return figures;
}

void HostFamilies(MetricsText& out, const std::vector<RouterFigures>& routers) {
  std::vector<std::vector<std::string>> addresses(routers.size()), labels(routers.size());
  for (std::size_t r = 0; r < routers.size(); ++r) {
    for (std::size_t i = 0; i < routers[r].Listed; ++i) {
      addresses[r].push_back(IPToStr(routers[r].Rows[i].IP));
      labels[r].push_back(routers[r].RouterLabel + ",address=\"" + addresses[r][i] + "\"");
    }
  }
  const auto each_host = [&](auto&& sample) {
    for (std::size_t r = 0; r < routers.size(); ++r)
      for (std::size_t i = 0; i < routers[r].Listed; ++i)
        sample(routers[r], routers[r].Rows[i], addresses[r][i], labels[r][i]);
  };
  out.Family("flowkeeper_host_sent_bytes_total", "counter", "Bytes the host sent since its totals were last cleared.");
  each_host([&](const RouterFigures&, const HostRow& row, const std::string&, const std::string& label) {
    out.Sample("flowkeeper_host_sent_bytes_total", label, row.SendTotal);
  });
  out.Family("flowkeeper_host_received_bytes_total", "counter",
             "Bytes the host received since its totals were last cleared.");
  each_host([&](const RouterFigures&, const HostRow& row, const std::string&, const std::string& label) {
    out.Sample("flowkeeper_host_received_bytes_total", label, row.RecvTotal);
  });
  out.Family("flowkeeper_host_info", "gauge", "The host's name from the router's static DNS entries and DHCP leases.");
  each_host([&](const RouterFigures& router, const HostRow&, const std::string& address, const std::string& label) {
    const auto name = router.Names->find(address);
    if (name != router.Names->end())
      out.Sample("flowkeeper_host_info", label + "," + Label("name", name->second), int64_t{1});
  });
  out.Family("flowkeeper_hosts_left_out", "gauge", "Hosts of the table not listed here (MetricsHostLimit).");
  for (const RouterFigures& router : routers)
    out.Sample("flowkeeper_hosts_left_out", router.RouterLabel,
               static_cast<int64_t>(router.Rows.size() - router.Listed));
}

// A family with one sample per router: `value` of its status figures.
template <typename Value>
void RouterFamily(MetricsText& out, const std::vector<RouterFigures>& routers, std::string_view name,
                  std::string_view type, std::string_view help, Value value) {
  out.Family(name, type, help);
  for (const RouterFigures& router : routers) out.Sample(name, router.RouterLabel, value(router.Status));
}

void ServiceFamilies(MetricsText& out, const std::vector<RouterFigures>& routers) {
  const auto count = [](std::uint64_t StatusFigures::*field) {
    return [field](const StatusFigures& status) { return static_cast<int64_t>(status.*field); };
  };
  RouterFamily(out, routers, "flowkeeper_polls_total", "counter", "Polls of the router, failed ones included.",
               count(&StatusFigures::Polls));
  RouterFamily(out, routers, "flowkeeper_failed_polls_total", "counter", "Polls of the router that failed.",
               count(&StatusFigures::FailedPolls));
  RouterFamily(out, routers, "flowkeeper_last_poll_duration_seconds", "gauge", "Duration of the newest poll.",
               [](const StatusFigures& status) { return status.LastPollSeconds; });
  RouterFamily(out, routers, "flowkeeper_last_successful_poll_timestamp_seconds", "gauge",
               "Unix time of the newest successful poll, 0 before the first.", [](const StatusFigures& status) {
                 return status.LastSuccess
                            ? std::chrono::duration<double>(status.LastSuccess->time_since_epoch()).count()
                            : 0.0;
               });
  RouterFamily(out, routers, "flowkeeper_hosts", "gauge", "Hosts in the table.",
               [](const StatusFigures& status) { return static_cast<int64_t>(status.Hosts); });
  RouterFamily(out, routers, "flowkeeper_snapshots", "gauge", "Snapshots held in the history.",
               [](const StatusFigures& status) { return static_cast<int64_t>(status.Snapshots); });
  out.Family("flowkeeper_http_answers_total", "counter", "Answers sent, by page.");
  for (const AnswerCount& answers : routers.front().Status.Answers)
    out.Sample("flowkeeper_http_answers_total", Label("page", answers.Page), static_cast<int64_t>(answers.Count));
  RouterFamily(out, routers, "flowkeeper_name_refreshes_total", "counter", "Host-name refreshes from the router.",
               count(&StatusFigures::NameRefreshes));
  RouterFamily(out, routers, "flowkeeper_name_refresh_failures_total", "counter",
               "Host-name refreshes in which a query failed.", count(&StatusFigures::NameRefreshFailures));
}

// Families of other parts of the service (the flow collector's counters per
// exporter, each router's quotas and fold), in the order they first appear,
// each router's samples of a family one after the other.
void ExtraFamilies(MetricsText& out, const std::vector<RouterFigures>& routers) {
  std::vector<std::string_view> order;
  for (const RouterFigures& router : routers)
    for (const MetricFamily& family : router.Extra)
      if (std::find(order.begin(), order.end(), family.Name) == order.end()) order.push_back(family.Name);
  for (const std::string_view name : order) {
    bool headed = false;
    for (const RouterFigures& router : routers) {
      for (const MetricFamily& family : router.Extra) {
        if (family.Name != name) continue;
        if (!std::exchange(headed, true)) out.Family(family.Name, family.Type, family.Help);
        for (const MetricSample& sample : family.Samples) {
          std::string labels = family.ServiceWide ? std::string() : router.RouterLabel;
          for (const auto& [label, value] : sample.Labels) {
            if (!labels.empty()) labels += ",";
            labels += Label(label, value);
          }
          out.Sample(family.Name, labels, sample.Value);
        }
      }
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

Page MetricsPage(const std::vector<MetricsRouter>& routers) {
  std::vector<RouterFigures> figures;
  std::size_t listed = 0;
  for (const MetricsRouter& router : routers) {
    figures.push_back(ReadFigures(router));
    listed += figures.back().Listed;
  }
  MetricsText out;
  out.Reserve(200 * listed + 4096 * routers.size());
  HostFamilies(out, figures);
  ServiceFamilies(out, figures);
  ExtraFamilies(out, figures);
  out.Family("flowkeeper_build_info", "gauge", "The running build of flowkeeper.");
  out.Sample("flowkeeper_build_info", Label("version", figures.front().Status.Version), int64_t{1});
  Page page;
  page.ContentType = kMetricsType;
  page.AddOwned(out.Take());
  return page;
}

void MountMetricsPage(RouteTable& routes, std::string_view mount, std::vector<MetricsRouter> routers) {
  if (routers.empty()) throw std::logic_error("the metrics page needs a router");
  routes.Add(mount, "/metrics", [routers = std::move(routers)](const RouteRequest&) { return MetricsPage(routers); });
}

}  // namespace flowkeeper
