// A site of two routers watched as the shipped prometheus.yml sets out: one service per router, one Prometheus for both.
#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::RunAndRead;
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

// `sum by (router) (METRIC)` from promtool's output lines `{router="NAME"} => VALUE @[TIME]`.
std::map<std::string, long long> SumsByRouter(const std::string& url, const std::string& metric) {
  const std::string output = RunAndRead("/usr/bin/promtool", {"query", "instant", url, "sum by (router) (" + metric + ")"});
  std::map<std::string, long long> sums;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t name = line.find("router=\"");
    const size_t arrow = line.find("=> ");
    if (name == std::string::npos || arrow == std::string::npos) continue;
    const size_t end = line.find('"', name + 8);
    sums[line.substr(name + 8, end - name - 8)] = std::llround(std::stod(line.substr(arrow + 3)));
  }
  return sums;
}

TEST(PrometheusSite, EachRoutersSumsEqualItsOwnTotals) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus is not installed";
  // Two routers of different sizes and traffic, so that sums under the wrong label cannot agree.
  struct Router {
    std::string Label;
    std::string Placeholder;  // the target's address in the shipped file
    std::vector<std::string> Options;
  };
  const Router routers[] = {{"gateway-north", "monitor.example.net:8081", {"--hosts", "30", "--seed", "3"}},
                            {"gateway-south", "monitor.example.net:8082", {"--hosts", "50", "--seed", "4"}}};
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
  WriteFile(dir / "prometheus.yml", config);
  std::filesystem::create_directory(dir / "tsdb");
  const int prometheus_port = testsupport::FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(prometheus_port);
  ChildProcess prometheus("/usr/bin/prometheus",
                          {"--config.file=" + (dir / "prometheus.yml").string(),
                           "--storage.tsdb.path=" + (dir / "tsdb").string(), "--web.listen-address=127.0.0.1:" +
                           std::to_string(prometheus_port)},
                          dir / "prometheus.log");
  const auto get = [&](const std::string& path) {
    return RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", url + path});
  };
  for (int i = 0; i < 300 && get("/-/ready").find("Ready") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_NE(get("/-/ready").find("Ready"), std::string::npos) << ReadFile(dir / "prometheus.log");
  // The shipped rules loaded in the real Prometheus.
  EXPECT_NE(get("/api/v1/rules").find("\"name\":\"FlowkeeperHostOverQuota\""), std::string::npos)
      << ReadFile(dir / "prometheus.log");

  // Both services have polled their routers: traffic in both routers' files (20 s at most).
  const auto moved = [&](int i) { return !testsupport::RouterTotals(services[i].Home() / "router-totals.txt").empty(); };
  for (int i = 0; i < 200 && !(moved(0) && moved(1)); ++i) std::this_thread::sleep_for(100ms);
  // Stopped, the routers answer no more polls: each service keeps the table its router's file records.
  std::map<std::string, long long> router_sent, router_received;
  for (int i = 0; i < 2; ++i) {
    services[i].StopRouter();
    const Totals sum = Sum(testsupport::RouterTotals(services[i].Home() / "router-totals.txt"));
    ASSERT_GT(sum.Received, 0) << routers[i].Label << " moved nothing";
    router_sent[routers[i].Label] = sum.Sent;
    router_received[routers[i].Label] = sum.Received;
  }
  // Prometheus has the final tables after a scrape or two; 30 s at most.
  std::map<std::string, long long> sent, received;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(500ms);
    sent = SumsByRouter(url, "flowkeeper_host_sent_bytes_total");
    received = SumsByRouter(url, "flowkeeper_host_received_bytes_total");
  } while ((sent != router_sent || received != router_received) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(sent, router_sent) << ReadFile(dir / "prometheus.log");
  EXPECT_EQ(received, router_received);
  prometheus.Signal(SIGTERM);
  EXPECT_EQ(prometheus.Wait(10s), 0) << ReadFile(dir / "prometheus.log");
}

}  // namespace
