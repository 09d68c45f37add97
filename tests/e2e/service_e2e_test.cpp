// flowkeeper run as a program against the router simulator: totals, restarts, kills, exit codes.
#include "service/traffic/address.h"
#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/service/usage/usage_sql.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Count;
using testsupport::ProgramDir;
using testsupport::ReadFile;
using testsupport::RouterTotals;
using testsupport::SnapshotTotals;
using testsupport::Totals;
using testsupport::TotalsByHost;
using testsupport::TempDir;
using testsupport::WriteFile;

class ServiceRun : public testing::Test {
 protected:
  void StartRouter(int hosts, const std::string& networks = "192.168.20.0/255.255.252.0") {
    Router = std::make_unique<ChildProcess>(
        ProgramDir() / "routersim",
        std::vector<std::string>{"--port", "0", "--hosts", std::to_string(hosts), "--networks", networks, "--seed",
                                 "7", "--totals-file", (Dir / "router-totals.txt").string()});
    RouterPort = testsupport::ReadListeningPort(*Router);
  }
  void WriteSettings(const std::string& extra = "") {
    WriteFile(Dir / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(RouterPort) +
                                          "\nServicePort=" + std::to_string(ServicePort) + "\n" + extra);
  }
  std::unique_ptr<ChildProcess> StartService() {
    const int runs = Count(ReadFile(Dir / "Flowkeeper.log"), "Info: Service started");
    auto service = std::make_unique<ChildProcess>(ProgramDir() / "flowkeeper",
                                                  std::vector<std::string>{"--home", Dir.Path().string()});
    WaitForLog("Info: Service started", runs + 1);
    return service;
  }
  // One run of the service for `length`, ended by `stop_signal`; it must exit 0.
  void RunService(std::chrono::milliseconds length, int stop_signal) {
    auto service = StartService();
    std::this_thread::sleep_for(length);
    service->Signal(stop_signal);
    EXPECT_EQ(service->Wait(), 0);
  }
  // Waits until the log holds `text` at least `count` times.
  void WaitForLog(const std::string& text, int count) {
    ASSERT_TRUE(testsupport::WaitForLog(Dir / "Flowkeeper.log", text, count, 10s))
        << "the log never showed " << text << ":\n" << ReadFile(Dir / "Flowkeeper.log");
  }
  std::string Get(const std::string& path) {
    return testsupport::RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", "http://127.0.0.1:" +
                                                                             std::to_string(ServicePort) + path});
  }

  TempDir Dir{"flowkeeper-e2e"};
  std::unique_ptr<ChildProcess> Router;
  int RouterPort = 0;
  int ServicePort = testsupport::FreePort();
};

TEST_F(ServiceRun, TotalsMatchTheRouterAcrossARestart) {
  StartRouter(60);
  WriteSettings();
  auto service = StartService();
  std::this_thread::sleep_for(3500ms);
  EXPECT_NE(Get("/").find("<html><head><title>Live traffic</title></head>IP,SendSpeed"), std::string::npos);
  EXPECT_EQ(Get("/ip"), "<html><head><title>IP info from Mikrotik</title></head>"
                        "Error: Mikrotik access details not specified!</body></html>");
  service->Signal(SIGTERM);
  ASSERT_EQ(service->Wait(), 0);
  const TotalsByHost first_run = SnapshotTotals(Dir / "traffic.txt");
  EXPECT_FALSE(first_run.empty());
  EXPECT_EQ(first_run, RouterTotals(Dir / "router-totals.txt"));

  // A new run restores the totals and keeps counting on top of them.
  RunService(2500ms, SIGINT);
  const TotalsByHost second_run = SnapshotTotals(Dir / "traffic.txt");
  EXPECT_EQ(second_run, RouterTotals(Dir / "router-totals.txt"));
  EXPECT_NE(second_run, first_run);
  const std::string log = ReadFile(Dir / "Flowkeeper.log");
  EXPECT_EQ(log.find("Cannot get traffic"), std::string::npos) << log;
}

// Blanks after the commas are the way people write lists; they must not turn
// the second mask into 0.0.0.0 (every address monitored, nothing counted).
TEST_F(ServiceRun, ListsWithBlanksCountEveryNetwork) {
  StartRouter(40, "192.168.20.0/255.255.252.0,10.0.0.0/255.0.0.0");
  WriteSettings("Network=192.168.20.0, 10.0.0.0\nMask=255.255.252.0, 255.0.0.0\n");
  RunService(2500ms, SIGTERM);
  const TotalsByHost saved = SnapshotTotals(Dir / "traffic.txt");
  const auto hosts_in = [&saved](const std::string& prefix) {
    return std::count_if(saved.begin(), saved.end(), [&](const auto& host) { return host.first.starts_with(prefix); });
  };
  EXPECT_GT(hosts_in("192.168."), 0) << ReadFile(Dir / "traffic.txt");
  EXPECT_GT(hosts_in("10."), 0) << ReadFile(Dir / "traffic.txt");
  EXPECT_EQ(saved, RouterTotals(Dir / "router-totals.txt"));
}

// The service in Flow mode fed by the simulator's flow export, in each protocol version, unsampled
// and sampled 1 in 100 as RouterOS exports it (the interval little-endian in every record).
TEST_F(ServiceRun, FlowTotalsMatchTheRouterInEveryVersionSampledOrNot) {
  for (const auto& [version, sampling] : {std::pair("5", "1"), std::pair("9", "1"), std::pair("10", "1"),
                                          std::pair("5", "100"), std::pair("9", "100"), std::pair("10", "100")}) {
    SCOPED_TRACE(std::string("flow version ") + version + ", sampling " + sampling);
    std::filesystem::remove(Dir / "traffic.txt");
    const int flow_port = testsupport::FreePort();
    WriteFile(Dir / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" + std::to_string(ServicePort) +
                                          "\nTrafficSource=Flow\nFlowPort=" + std::to_string(flow_port) +
                                          "\nFlowExporters=127.0.0.1\n");
    auto service = StartService();
    ChildProcess router(ProgramDir() / "routersim",
                        {"--hosts", "60", "--seed", "7", "--flow", "127.0.0.1:" + std::to_string(flow_port),
                         "--flow-version", version, "--sampling", sampling, "--active-timeout", "1", "--totals-file",
                         (Dir / "router-totals.txt").string()});
    EXPECT_EQ(router.ReadLine(), "exporting flows to 127.0.0.1:" + std::to_string(flow_port));
    std::this_thread::sleep_for(3500ms);
    // The status page names the input, and "/metrics" counts what the exporter sent.
    const std::string status = Get("/api/status");
    EXPECT_NE(status.find("\"traffic_source\":\"Flow\""), std::string::npos);
    const std::string from = sampling == std::string("1") ? "none" : version == std::string("5") ? "v5 header" : "records";
    EXPECT_NE(status.find("\"flow_sampling\":[{\"exporter\":\"127.0.0.1\",\"interval\":" + std::string(sampling) +
                          ",\"from\":\"" + from + "\"}]"),
              std::string::npos)
        << status;
    const std::string metrics = Get("/metrics");
    EXPECT_NE(metrics.find("flowkeeper_flow_records_total{exporter=\"127.0.0.1\"} "), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("flowkeeper_flow_records_total{exporter=\"127.0.0.1\"} 0\n"), std::string::npos);
    EXPECT_NE(metrics.find("flowkeeper_flow_sampling_interval{exporter=\"127.0.0.1\"} " + std::string(sampling) + "\n"),
              std::string::npos)
        << metrics;
    router.Signal(SIGTERM);
    ASSERT_EQ(router.Wait(), 0);
    // Loopback delivers at once; the stop folds whatever the last tick left.
    std::this_thread::sleep_for(200ms);
    service->Signal(SIGTERM);
    ASSERT_EQ(service->Wait(), 0);
    const TotalsByHost router_totals = RouterTotals(Dir / "router-totals.txt");
    EXPECT_FALSE(router_totals.empty());
    EXPECT_EQ(SnapshotTotals(Dir / "traffic.txt"), router_totals);
  }
  const std::string log = ReadFile(Dir / "Flowkeeper.log");
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

TEST_F(ServiceRun, AKillDuringSavesNeverTearsTheSnapshot) {
  StartRouter(20000, "10.0.0.0/255.255.0.0");
  WriteSettings("Network=10.0.0.0\nMask=255.255.0.0\n");
  auto service = StartService();
  // The first save comes 15 s after the start; kill the service right around it.
  std::this_thread::sleep_for(15030ms);
  service->Signal(SIGKILL);
  service->Wait();
  const TotalsByHost router = RouterTotals(Dir / "router-totals.txt");
  if (std::filesystem::exists(Dir / "traffic.txt")) {
    const TotalsByHost saved = SnapshotTotals(Dir / "traffic.txt");
    for (const auto& [address, totals] : saved) {
      ASSERT_TRUE(router.count(address)) << address;
      EXPECT_LE(totals.Sent, router.at(address).Sent) << address;
      EXPECT_LE(totals.Received, router.at(address).Received) << address;
    }
  }
  // Whatever the kill left, the next run starts from it.
  service = StartService();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  SnapshotTotals(Dir / "traffic.txt");
}

TEST_F(ServiceRun, FailedStartsExitWithAReason) {
  struct Case {
    const char* name;
    std::string settings;
    std::string log_line;
  };
  const Case cases[] = {
      {"networks and masks do not pair up", "[Settings]\nMikrotik=127.0.0.1:1\nNetwork=10.0.0.0,10.1.0.0\n",
       "Error: Network and mask must have same number of values! They must be separated by commas"},
      {"a network that is no address", "[Settings]\nMikrotik=127.0.0.1:1\nNetwork=10.0.0.O\nMask=255.0.0.0\n",
       "Error: The setting Network holds \"10.0.0.O\", which is not an address like 192.168.20.0"},
      {"a port outside the TCP range", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=99999\n",
       "Error: ServicePort must be a TCP port from 1 to 65535, not \"99999\""},
      {"a service name that is no identifier", "[Settings]\nMikrotik=127.0.0.1:1\nServiceName=my service\n",
       "Error: The service name \"my service\" (setting ServiceName) cannot be used"},
      {"a negative host limit for /metrics", "[Settings]\nMikrotik=127.0.0.1:1\nMetricsHostLimit=-1\n",
       "Error: MetricsHostLimit must be a number of hosts from 0 to 2147483647, not \"-1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Dir / "Flowkeeper.ini", c.settings);
    ChildProcess service(ProgramDir() / "flowkeeper", {"--home", Dir.Path().string()});
    EXPECT_EQ(service.Wait(), 1);
    const std::string log = ReadFile(Dir / "Flowkeeper.log");
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find("Service started"), std::string::npos);
  }
}

TEST_F(ServiceRun, InstallsAndUninstallsAUnitFile) {
  TempDir units("flowkeeper-units");
  WriteFile(Dir / "Flowkeeper.ini", "[Settings]\nServiceName=FlowTest\nServiceDisplayName=Flow test\n");
  const std::filesystem::path program = ProgramDir() / "flowkeeper";
  const std::string home = Dir.Path().string();
  const std::string said =
      testsupport::RunAndRead(program, {"/INSTALL", "--home", home, "--unit-dir", units.Path().string()});
  EXPECT_NE(said.find("FlowTest.service"), std::string::npos) << said;
  const std::string unit = ReadFile(units / "FlowTest.service");
  EXPECT_NE(unit.find("--home \"" + home + "\""), std::string::npos) << unit;
  EXPECT_EQ(testsupport::RunAndRead(program, {"-uninstall", "-silent", "--home", home, "--unit-dir",
                                              units.Path().string()}),
            "");
  EXPECT_FALSE(std::filesystem::exists(units / "FlowTest.service"));
  // Every run of the program, installing included, starts its log the same way.
  const std::string log = ReadFile(Dir / "Flowkeeper.log");
  EXPECT_EQ(log.find(" - Info: Starting up zarudez service\r\n"), 19u);
  EXPECT_EQ(Count(log, "Starting up zarudez service"), 2);
}

TEST_F(ServiceRun, InstallingAsRootLeavesTheLogToTheHomesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "installs as root";
  TempDir units("flowkeeper-units");
  WriteFile(Dir / "Flowkeeper.ini", "[Settings]\nServiceName=FlowTest\n");
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chown(Dir.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  testsupport::RunAndRead(ProgramDir() / "flowkeeper",
                          {"/INSTALL", "--home", Dir.Path().string(), "--unit-dir", units.Path().string()});
  EXPECT_NE(ReadFile(units / "FlowTest.service").find("\nUser=nobody\n"), std::string::npos);
  struct stat log {};
  ASSERT_EQ(::stat((Dir / "Flowkeeper.log").c_str(), &log), 0);
  EXPECT_EQ(log.st_uid, nobody->pw_uid);
  // The unit's account can append to it.
  const pid_t child = ::fork();
  if (child == 0) {
    const bool appended = ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0 &&
                          ::open((Dir / "Flowkeeper.log").c_str(), O_WRONLY | O_APPEND) >= 0;
    ::_exit(appended ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CommandLine, HelpVersionAndBadArguments) {
  const std::filesystem::path program = ProgramDir() / "flowkeeper";
  EXPECT_NE(testsupport::RunAndRead(program, {"--help"}).find("Usage: flowkeeper"), std::string::npos);
  EXPECT_EQ(testsupport::RunAndRead(program, {"--version"}).rfind("flowkeeper ", 0), 0u);
  ChildProcess bad(program, {"--bogus"});
  EXPECT_EQ(bad.Wait(), 2);
  // A home folder where the log cannot be written ends the program at once.
  ChildProcess homeless(program, {"--home", "/nonexistent/flowkeeper-home"});
  EXPECT_EQ(homeless.Wait(), 1);
  // So does a settings file named on the command line that is not there.
  TempDir home("flowkeeper-home");
  ChildProcess unset(program, {"--home", home.Path().string(), "--config", (home / "missing.ini").string()});
  EXPECT_EQ(unset.Wait(), 1);
  EXPECT_FALSE(std::filesystem::exists(home / "Flowkeeper.log"));
}


// Runs python3 on `script` with the texts as files; returns what it prints.
std::string Python(const TempDir& dir, const std::string& script, const std::vector<std::string>& texts) {
  std::vector<std::string> arguments = {"-c", script};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::filesystem::path file = dir / ("python-input-" + std::to_string(i));
    WriteFile(file, texts[i]);
    arguments.push_back(file.string());
  }
  return testsupport::RunAndRead("/usr/bin/python3", arguments);
}

// Compares "/api/hosts" (read by python's json) with the table of "/", field for field.
const char* const kCompareHostsWithLive = R"PY(
import json, sys
api = json.load(open(sys.argv[1], encoding="utf-8"))
live = open(sys.argv[2], encoding="latin-1", newline="").read()
prefix, suffix = "<html><head><title>Live traffic</title></head>", "</body></html>"
lines = live[len(prefix):-len(suffix)].split("<BR />\r")[1:-1]
table = [dict(zip(["address", "send_speed", "recv_speed", "send_total", "recv_total"],
                  [f[0]] + [int(v) for v in f[1:]])) for f in (line.split(",") for line in lines)]
hosts = [{k: h[k] for k in ["address", "send_speed", "recv_speed", "send_total", "recv_total"]} for h in api["hosts"]]
names = {h["name"] for h in api["hosts"]}
print("equal" if hosts == table and len(table) > 0 and names == {""} else "differ: %r\n%r" % (hosts, table))
)PY";

// Prints "stale=<bool> error=<message or None> polls=<n>" from "/api/status".
const char* const kStatusSummary = R"PY(
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
e = s["last_error"]
print("stale=%s error=%s polls=%d" % (s["stale"], e["message"] if e else None, s["polls"]))
)PY";

TEST_F(ServiceRun, JsonHostsEqualTheLiveTable) {
  StartRouter(60);
  WriteSettings();
  auto service = StartService();
  std::this_thread::sleep_for(2500ms);
  // A poll between the two reads makes them differ: read again until both
  // ends of a "/" read see the same snapshot.
  std::string verdict;
  for (int attempt = 0; attempt < 10 && verdict != "equal\n"; ++attempt) {
    const std::string before = Get("/api/hosts");
    const std::string live = Get("/");
    const std::string after = Get("/api/hosts");
    if (before != after) continue;
    verdict = Python(Dir, kCompareHostsWithLive, {before, live});
  }
  EXPECT_EQ(verdict, "equal\n");
  const std::string history = Get("/api/history?since=1");
  EXPECT_EQ(Python(Dir, R"PY(
import json, sys
h = json.load(open(sys.argv[1], encoding="utf-8"))
seqs = [s["seq"] for s in h["snapshots"]]
print(seqs == list(range(2, h["seq"] + 1)) and h["seq"] >= 2)
)PY", {history}),
            "True\n");
}

TEST_F(ServiceRun, StatusTellsALiveTableFromAStaleOne) {
  StartRouter(20);
  WriteSettings();
  auto service = StartService();
  const auto status = [&] { return Python(Dir, kStatusSummary, {Get("/api/status")}); };
  // Waits up to `limit` for the status summary to hold `expected`.
  const auto await_status = [&](const std::string& expected, std::chrono::milliseconds limit) {
    std::string seen;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return (seen = status()).find(expected) != std::string::npos; }, limit, 100ms))
        << "the status never held " << expected << ", last: " << seen;
  };
  await_status("stale=False error=None", 3000ms);

  Router->Signal(SIGKILL);
  Router->Wait();
  // Within two ticks the refused poll is reported; the table is stale once
  // no poll has succeeded for three seconds.
  await_status("Couldn't connect to server", 2000ms);
  await_status("stale=True error=Failed to connect", 5000ms);

  // The router comes back on the same port: the next poll clears both.
  Router = std::make_unique<ChildProcess>(
      ProgramDir() / "routersim",
      std::vector<std::string>{"--port", std::to_string(RouterPort), "--hosts", "20", "--seed", "7"});
  await_status("stale=False error=None", 3000ms);
}


// A real Prometheus scrapes "/metrics" every second; after the router is
// frozen, each host's counters in Prometheus equal the router's own totals.
TEST_F(ServiceRun, PrometheusCountersEqualTheRouterTotals) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus is not installed";
  StartRouter(40);
  WriteSettings();
  auto service = StartService();
  const int prometheus_port = testsupport::FreePort();
  const std::string prometheus_url = "http://127.0.0.1:" + std::to_string(prometheus_port);
  std::filesystem::create_directory(Dir / "tsdb");
  WriteFile(Dir / "prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "scrape_configs:\n  - job_name: flowkeeper\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" + std::to_string(ServicePort) + "']\n");
  ChildProcess prometheus("/usr/bin/prometheus",
                          {"--config.file=" + (Dir / "prometheus.yml").string(),
                           "--storage.tsdb.path=" + (Dir / "tsdb").string(),
                           "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                          Dir / "prometheus.log");
  std::this_thread::sleep_for(4000ms);
  // Frozen, the router answers no more polls: the service's table stays as
  // the router's totals file last recorded it.
  Router->Signal(SIGSTOP);
  std::this_thread::sleep_for(3500ms);  // a few scrapes of the final table
  const TotalsByHost router = RouterTotals(Dir / "router-totals.txt");
  ASSERT_FALSE(router.empty());

  // "address value" lines of every host, read from promtool's PromQL output.
  const auto query = [&](const std::string& metric) {
    const std::string output =
        testsupport::RunAndRead("/usr/bin/promtool", {"query", "instant", prometheus_url, metric});
    std::map<std::string, long long> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t address = line.find("address=\"");
      const size_t arrow = line.find("=> ");
      if (address == std::string::npos || arrow == std::string::npos) continue;
      const size_t end = line.find('"', address + 9);
      values[line.substr(address + 9, end - address - 9)] = std::stoll(line.substr(arrow + 3));
    }
    return values;
  };
  const std::map<std::string, long long> sent = query("flowkeeper_host_sent_bytes_total");
  const std::map<std::string, long long> received = query("flowkeeper_host_received_bytes_total");
  TotalsByHost scraped;
  for (const auto& [address, value] : sent) scraped[address].Sent = value;
  for (const auto& [address, value] : received) scraped[address].Received = value;
  // Hosts the router credited with nothing are left out of its file.
  std::erase_if(scraped, [](const auto& host) { return host.second == Totals{}; });
  EXPECT_EQ(scraped, router) << ReadFile(Dir / "prometheus.log");
  Router->Signal(SIGCONT);

  const std::string check = testsupport::RunAndRead(
      "/bin/sh", {"-c", "curl -s http://127.0.0.1:" + std::to_string(ServicePort) +
                            "/metrics | promtool check metrics 2>&1; echo exit=$?"});
  EXPECT_EQ(check, "exit=0\n");
  prometheus.Signal(SIGTERM);
  prometheus.Wait();
}

// Each host's bytes in the usage file, summed over its days, as "ADDRESS" -> totals.
TotalsByHost UsageTotals(const std::filesystem::path& file) {
  TotalsByHost totals;
  for (const auto& row : testsupport::SqlRows(file, "SELECT address, sum(sent), sum(received) FROM day_usage "
                                                    "GROUP BY address")) {
    totals[flowkeeper::IPToStr(static_cast<uint32_t>(row[0]))] = {row[1], row[2]};
  }
  return totals;
}

TEST_F(ServiceRun, UsageMatchesTheRouterAcrossARestartAndADamagedFile) {
  StartRouter(60);
  WriteSettings("[Quotas]\n*=1K\n");
  // Whatever was at the place of the usage file is no database: it is moved aside.
  WriteFile(Dir / "usage.db", "not a database, but long enough to be read as one's header page");
  auto service = StartService();
  std::this_thread::sleep_for(2500ms);
  service->Signal(SIGTERM);
  ASSERT_EQ(service->Wait(), 0);
  EXPECT_EQ(UsageTotals(Dir / "usage.db"), RouterTotals(Dir / "router-totals.txt"));
  EXPECT_NE(ReadFile(Dir / "Flowkeeper.log").find(" and a new one is started"), std::string::npos);

  // The next run restores the totals; its usage adds only what is new.
  const TotalsByHost first_run = RouterTotals(Dir / "router-totals.txt");
  service = StartService();
  // The pages show what the first run stored.
  const boost::json::value usage = boost::json::parse(Get("/api/usage?by=month"));
  TotalsByHost shown;
  for (const auto& row : usage.at("rows").as_array()) {
    shown[std::string(row.at("address").as_string())] = {row.at("sent").as_int64(), row.at("received").as_int64()};
  }
  EXPECT_EQ(shown, first_run);
  EXPECT_EQ(usage.at("billing_day"), 1);
  const boost::json::value status = boost::json::parse(Get("/api/status"));
  EXPECT_EQ(status.at("quota_warnings").as_array().size(), first_run.size());
  EXPECT_NE(Get("/metrics").find("flowkeeper_host_quota_bytes{router=\"main\",address=\""), std::string::npos);
  EXPECT_EQ(Get("/api/usage?from=2026-02-30"),
            R"({"error":"from must be a date written YYYY-MM-DD, not \"2026-02-30\""})");
  std::this_thread::sleep_for(2500ms);
  service->Signal(SIGTERM);
  ASSERT_EQ(service->Wait(), 0);
  EXPECT_EQ(UsageTotals(Dir / "usage.db"), RouterTotals(Dir / "router-totals.txt"));
  EXPECT_EQ(SnapshotTotals(Dir / "traffic.txt"), RouterTotals(Dir / "router-totals.txt"));
}

TEST_F(ServiceRun, ABadQuotaLineEndsTheStartNamingTheLine) {
  WriteFile(Dir / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" + std::to_string(ServicePort) +
                                        "\n[Quotas]\n192.168.20.15=lots\n");
  ChildProcess service(ProgramDir() / "flowkeeper", {"--home", Dir.Path().string()});
  EXPECT_EQ(service.Wait(), 1);
  const std::string log = ReadFile(Dir / "Flowkeeper.log");
  EXPECT_NE(log.find("Error: The quota line \"192.168.20.15=lots\" in [Quotas] cannot be used"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Service started"), std::string::npos);
}

}  // namespace
