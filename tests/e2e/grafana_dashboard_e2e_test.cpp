// The shipped Grafana dashboard's queries, run by a real Prometheus that scrapes a real service: each gives the
// figures the service's own pages give.
#include "tests/e2e/prometheus_server.h"
#include "tests/support/child_process.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::PrometheusServer;
using testsupport::RunAndRead;
using testsupport::ServiceProcess;

const std::filesystem::path kDashboard = FLOWKEEPER_GRAFANA_DASHBOARD;
const std::filesystem::path kQueries = FLOWKEEPER_DASHBOARD_QUERIES;
const double kQuota = 1e12;  // every host's quota, "*=1T"

struct Figures {
  double Sent = 0;
  double Received = 0;
  bool operator==(const Figures&) const = default;
};
using Table = std::map<std::string, Figures>;

double Number(const boost::json::value& value) {
  return value.is_string() ? std::stod(std::string(value.as_string())) : value.to_number<double>();
}

// The service's own totals by address, from "/api/hosts".
Table ServiceTotals(const ServiceProcess& service) {
  const std::string answer =
      RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(service.Port()) +
                                                                "/api/hosts"});
  Table table;
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(answer, error);
  if (error) return table;
  for (const boost::json::value& host : parsed.at("hosts").as_array()) {
    table[std::string(host.at("address").as_string())] = {Number(host.at("send_total")), Number(host.at("recv_total"))};
  }
  return table;
}

// The hosts' counters as Prometheus holds them now.
Table ScrapedTotals(const PrometheusServer& prometheus) {
  Table table;
  for (const auto& [metric, member] : {std::pair{"flowkeeper_host_sent_bytes_total", &Figures::Sent},
                                       std::pair{"flowkeeper_host_received_bytes_total", &Figures::Received}}) {
    const boost::json::value data = prometheus.Query(metric);
    if (data.is_null()) return {};
    for (const boost::json::value& sample : data.at("result").as_array()) {
      table[std::string(sample.at("metric").at("address").as_string())].*member =
          Number(sample.at("value").as_array()[1]);
    }
  }
  return table;
}

// Lets the router move traffic for a few seconds, stops it, and waits until Prometheus holds the
// service's final totals: those totals.
Table TrafficPhase(ServiceProcess& service, const PrometheusServer& prometheus, const Table& before) {
  for (int i = 0; i < 200 && ServiceTotals(service) == before; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(3s);
  service.StopRouter();
  Table totals = ServiceTotals(service);
  for (int i = 0; i < 60 && ScrapedTotals(prometheus) != totals; ++i) {
    std::this_thread::sleep_for(500ms);
    totals = ServiceTotals(service);
  }
  EXPECT_EQ(ScrapedTotals(prometheus).size(), totals.size()) << "Prometheus never held the service's totals";
  return totals;
}

// One query of the dashboard with its variables filled in.
struct DashboardQuery {
  std::string Panel;
  std::string RefId;
  std::string Expr;
};

std::vector<DashboardQuery> FilledQueries(const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {kQueries.string(), kDashboard.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const std::string output = RunAndRead("/usr/bin/python3", arguments);
  std::vector<DashboardQuery> queries;
  boost::system::error_code error;
  const boost::json::value parsed = boost::json::parse(output, error);
  EXPECT_FALSE(error) << "the dashboard's queries could not be read: " << output;
  if (error) return queries;
  for (const boost::json::value& query : parsed.as_array()) {
    queries.push_back({std::string(query.at("panel").as_string()), std::string(query.at("refId").as_string()),
                       std::string(query.at("expr").as_string())});
  }
  return queries;
}

// The one scrape of `address`'s two counters (time, sent, received) in the last two minutes.
struct Scrape {
  double Time = 0;
  Figures Values;
};
std::vector<Scrape> ScrapesOf(const PrometheusServer& prometheus, const std::string& address) {
  std::map<double, Figures> by_time;
  for (const auto& [metric, member] : {std::pair{"flowkeeper_host_sent_bytes_total", &Figures::Sent},
                                       std::pair{"flowkeeper_host_received_bytes_total", &Figures::Received}}) {
    const boost::json::value data = prometheus.Query(std::string(metric) + "{address=\"" + address + "\"}[2m]");
    if (data.is_null() || data.at("result").as_array().size() != 1) return {};
    for (const boost::json::value& point : data.at("result").as_array()[0].at("values").as_array()) {
      by_time[Number(point.as_array()[0])].*member = Number(point.as_array()[1]);
    }
  }
  std::vector<Scrape> scrapes;
  for (const auto& [time, values] : by_time) scrapes.push_back({time, values});
  return scrapes;
}

TEST(GrafanaDashboard, QueriesGiveTheServicesOwnFigures) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus is not installed";
  const std::vector<std::string> router = {"--hosts", "8", "--seed", "7"};
  ServiceProcess service;
  service.StartRouter(router);
  service.AddSettings("[Quotas]\n*=1T\n");
  service.Start();
  const testsupport::TempDir dir{"flowkeeper-dashboard"};
  PrometheusServer prometheus(dir.Path(), "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                                          "  - job_name: flowkeeper\n    static_configs:\n"
                                          "      - targets: ['127.0.0.1:" + std::to_string(service.Port()) + "']\n");
  ASSERT_TRUE(prometheus.WaitReady()) << prometheus.Log();

  // Two bursts of traffic with a pause between them, so that a window from the pause to the end
  // holds the second burst alone, with scrapes at both of its ends (no extrapolation).
  const Table first = TrafficPhase(service, prometheus, {});
  std::this_thread::sleep_for(2s);
  service.StartRouter(router, service.RouterPort());
  const Table last = TrafficPhase(service, prometheus, first);
  ASSERT_FALSE(HasFailure()) << prometheus.Log();
  std::string host;
  for (const auto& [address, figures] : last) {
    const auto before = first.find(address);
    if (before != first.end() && figures.Sent > before->second.Sent && figures.Received > before->second.Received) {
      host = address;
    }
  }
  ASSERT_FALSE(host.empty()) << "no host moved traffic both ways in both bursts";
  const Figures moved = {last.at(host).Sent - first.at(host).Sent, last.at(host).Received - first.at(host).Received};
  const double month = last.at(host).Sent + last.at(host).Received;  // a new usage.db: all of it this month
  // The usage file is saved every 15 s; its period bytes then reach /metrics.
  const std::string period = "flowkeeper_host_period_bytes{address=\"" + host + "\"}";
  for (int i = 0; i < 80; ++i) {
    const boost::json::value data = prometheus.Query(period);
    if (!data.is_null() && data.at("result").as_array().size() == 1 &&
        Number(data.at("result").as_array()[0].at("value").as_array()[1]) == month) {
      break;
    }
    std::this_thread::sleep_for(500ms);
  }

  // The window: from the last scrape of the pause to the newest scrape.
  const std::vector<Scrape> scrapes = ScrapesOf(prometheus, host);
  ASSERT_FALSE(scrapes.empty());
  const Scrape end = scrapes.back();
  ASSERT_EQ(end.Values, last.at(host));
  std::optional<double> start;
  for (const Scrape& scrape : scrapes) {
    if (scrape.Values == first.at(host)) start = scrape.Time;
  }
  ASSERT_TRUE(start) << "no scrape of the pause";
  const long long window_ms = std::llround((end.Time - *start) * 1000);
  const std::string window = std::to_string(window_ms) + "ms";
  const double seconds = static_cast<double>(window_ms) / 1000;

  // What each query gives for the host at the window's end: a figure, or no series at all.
  struct Expectation {
    std::optional<double> Value;
    bool PerHost;
  };
  const std::map<std::string, Expectation> expected = {
      {"variable router", {std::nullopt, false}},
      {"variable host", {std::nullopt, true}},
      {"Polls of each router A", {1, false}},
      {"Top hosts by current speed S", {8 * (moved.Sent + moved.Received) / seconds, true}},
      {"Top hosts by current speed D", {8 * moved.Received / seconds, true}},
      {"Top hosts by current speed U", {8 * moved.Sent / seconds, true}},
      {"Top hosts by current speed R", {last.at(host).Received, true}},
      {"Top hosts by current speed T", {last.at(host).Sent, true}},
      {"Download by host A", {8 * moved.Received / seconds, true}},
      {"Upload by host A", {8 * moved.Sent / seconds, true}},
      {"Totals over the time range R", {moved.Received, true}},
      {"Totals over the time range T", {moved.Sent, true}},
      {"Usage this billing month against the quota A", {month / kQuota, true}},
  };
  // Flow panels have no series for a router read in accounting mode.
  const std::set<std::string> empty = {"Flow records per exporter A", "Flow records per exporter B",
                                        "Flow records per exporter C", "Flow records per exporter D",
                                        "Flow records per exporter E", "Kernel drops and exporter silence A",
                                        "Kernel drops and exporter silence B"};
  const std::vector<DashboardQuery> queries = FilledQueries(
      {"--var", "router=all", "--var", "host=" + host, "--rate-interval", window, "--range", window});
  ASSERT_FALSE(queries.empty());
  for (const DashboardQuery& query : queries) {
    const std::string name = query.Panel + (query.RefId.empty() ? "" : " " + query.RefId);
    SCOPED_TRACE(name + ": " + query.Expr);
    const boost::json::value data = prometheus.Query(query.Expr, end.Time);
    ASSERT_FALSE(data.is_null());
    const boost::json::array& series = data.at("result").as_array();
    if (empty.contains(name)) {
      EXPECT_TRUE(series.empty()) << boost::json::serialize(series);
    } else if (name == "Failed polls A") {
      // The window holds failed polls (the router stopped) and successful ones.
      ASSERT_EQ(series.size(), 1u);
      const double share = Number(series[0].at("value").as_array()[1]);
      EXPECT_GT(share, 0);
      EXPECT_LT(share, 1);
    } else if (const auto found = expected.find(name); found != expected.end()) {
      ASSERT_FALSE(series.empty());
      if (found->second.PerHost) {
        const auto of_host = std::find_if(series.begin(), series.end(), [&](const boost::json::value& one) {
          return one.at("metric").at("address") == boost::json::string_view(host);
        });
        ASSERT_NE(of_host, series.end()) << boost::json::serialize(series);
        if (found->second.Value) {
          EXPECT_EQ(series.size(), 1u) << "the host filter let other hosts through";
          const double value = Number(of_host->at("value").as_array()[1]);
          EXPECT_NEAR(value, *found->second.Value, 1e-9 * *found->second.Value + 1e-9);
        }
      } else if (found->second.Value) {
        EXPECT_EQ(Number(series[0].at("value").as_array()[1]), *found->second.Value);
      }
    } else {
      ADD_FAILURE() << "the test knows no figure for this query of the dashboard";
    }
  }
  EXPECT_EQ(prometheus.Stop(), 0) << prometheus.Log();
}

}  // namespace
