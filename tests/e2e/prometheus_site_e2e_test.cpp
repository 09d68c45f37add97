// A site of two routers watched as the shipped prometheus.yml sets out: one service per router, one Prometheus for both.
#include "tests/e2e/host_totals.h"
#include "tests/e2e/prometheus_server.h"
#include "tests/support/child_process.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PrometheusServer;
using testsupport::ReadFile;
using testsupport::ServiceProcess;
using testsupport::TempDir;
using testsupport::Totals;
using testsupport::WriteFile;

const std::filesystem::path kShipped = FLOWKEEPER_PROMETHEUS_FILES;

// `text` with its one occurrence of `from` replaced; a missing `from` fails the test.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the shipped prometheus.yml has no " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The router simulator's totals added up over its hosts.
Totals Sum(const testsupport::TotalsByHost& hosts) {
  Totals sum;
  for (const auto& [address, host] : hosts) {
    sum.Sent += host.Sent;
    sum.Received += host.Received;
  }
  return sum;
}

// `sum by (LABEL) (METRIC)`, by the label's value.
std::map<std::string, long long> SumsBy(const PrometheusServer& prometheus, const std::string& label,
                                        const std::string& metric) {
  std::map<std::string, long long> sums;
  const boost::json::value data = prometheus.Query("sum by (" + label + ") (" + metric + ")");
  if (data.is_null()) return sums;
  for (const boost::json::value& sample : data.at("result").as_array()) {
    const boost::json::object& labels = sample.at("metric").as_object();
    const std::string key = labels.contains(label) ? std::string(labels.at(label).as_string()) : "";
    sums[key] = std::llround(std::stod(std::string(sample.at("value").as_array()[1].as_string())));
  }
  return sums;
}

TEST(PrometheusSite, EachSitesSumsEqualItsOwnTotals) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus is not installed";
  // Two routers of different sizes and traffic, so that sums under the wrong label cannot agree.
  struct Router {
    std::string Site;
    std::string Placeholder;  // the target's address in the shipped file
    std::vector<std::string> Options;
  };
  const Router routers[] = {{"north", "monitor.example.net:8081", {"--hosts", "30", "--seed", "3"}},
                            {"south", "monitor.example.net:8082", {"--hosts", "50", "--seed", "4"}}};
  ServiceProcess services[2];
  TempDir dir{"flowkeeper-site"};
  std::string config = ReadFile(kShipped / "prometheus.yml");
  config = Replaced(config, "/usr/share/flowkeeper/prometheus/flowkeeper-alerts.yml",
                    (kShipped / "flowkeeper-alerts.yml").string());
  config = Replaced(config, "scrape_interval: 15s", "scrape_interval: 1s");
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> options = routers[i].Options;
    options.insert(options.end(), {"--totals-file", (services[i].Home() / "router-totals.txt").string()});
    services[i].StartRouter(options);
    services[i].Start();
    config = Replaced(config, routers[i].Placeholder, "127.0.0.1:" + std::to_string(services[i].Port()));
  }
  // A third target of the job, whose series carry their router as a service labels them: the
  // job's own labels must leave that label alone (no "exported_router").
  std::filesystem::create_directory(dir / "labelled");
  WriteFile(dir / "labelled" / "metrics", "flowkeeper_polls_total{router=\"branch\"} 7\n");
  const int labelled_port = testsupport::FreePort();
  ChildProcess labelled("/usr/bin/python3", {"-m", "http.server", std::to_string(labelled_port), "--bind",
                                              "127.0.0.1", "--directory", (dir / "labelled").string()},
                        dir / "labelled.log");
  config = Replaced(config, "          site: south\n",
                    "          site: south\n      - targets: ['127.0.0.1:" + std::to_string(labelled_port) + "']\n");
  PrometheusServer prometheus(dir / "prometheus", config);
  ASSERT_TRUE(prometheus.WaitReady()) << prometheus.Log();
  // The shipped rules loaded in the real Prometheus.
  EXPECT_NE(prometheus.Get("/api/v1/rules").find("\"name\":\"FlowkeeperHostOverQuota\""), std::string::npos)
      << prometheus.Log();

  // Both services have polled their routers: traffic in both routers' files (20 s at most).
  const auto moved = [&](int i) { return !testsupport::RouterTotals(services[i].Home() / "router-totals.txt").empty(); };
  for (int i = 0; i < 200 && !(moved(0) && moved(1)); ++i) std::this_thread::sleep_for(100ms);
  // Stopped, the routers answer no more polls: each service keeps the table its router's file records.
  std::map<std::string, long long> router_sent, router_received;
  for (int i = 0; i < 2; ++i) {
    services[i].StopRouter();
    const Totals sum = Sum(testsupport::RouterTotals(services[i].Home() / "router-totals.txt"));
    ASSERT_GT(sum.Received, 0) << routers[i].Site << " moved nothing";
    router_sent[routers[i].Site] = sum.Sent;
    router_received[routers[i].Site] = sum.Received;
  }
  // Prometheus has the final tables after a scrape or two; 30 s at most.
  std::map<std::string, long long> sent, received, labelled_polls;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(500ms);
    sent = SumsBy(prometheus, "site", "flowkeeper_host_sent_bytes_total");
    received = SumsBy(prometheus, "site", "flowkeeper_host_received_bytes_total");
    labelled_polls = SumsBy(prometheus, "router", "flowkeeper_polls_total{router!=\"\"}");
  } while ((sent != router_sent || received != router_received || labelled_polls.size() < 2) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(sent, router_sent) << prometheus.Log();
  EXPECT_EQ(received, router_received);
  // The services label their own series with their router ("main" in both), kept as they are too.
  EXPECT_EQ(labelled_polls.size(), 2u);
  EXPECT_EQ(labelled_polls["branch"], 7);
  EXPECT_GT(labelled_polls["main"], 0);
  const boost::json::value renamed = prometheus.Query("count({exported_router!=\"\"})");
  ASSERT_FALSE(renamed.is_null());
  EXPECT_TRUE(renamed.at("result").as_array().empty()) << boost::json::serialize(renamed);
  EXPECT_EQ(prometheus.Stop(), 0) << prometheus.Log();
  labelled.Signal(SIGTERM);
}

}  // namespace
