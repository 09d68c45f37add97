// One service reading several routers at once: two accounting routers on the same address range, one
// exporting flows and one that never answers; each keeps its own totals, across a restart too.
#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Count;
using testsupport::ProgramDir;
using testsupport::ReadFile;
using testsupport::RouterTotals;
using testsupport::SnapshotTotals;
using testsupport::TotalsByHost;
using testsupport::TempDir;
using testsupport::WriteFile;

class RoutersRun : public testing::Test {
 protected:
  // An accounting router on 192.168.20.0/22 with its own traffic (`seed`) and totals file; `extra` options.
  std::unique_ptr<ChildProcess> AccountingRouter(const std::string& name, int seed,
                                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--port", "0", "--hosts", "40", "--seed", std::to_string(seed),
                                        "--totals-file", (Dir / (name + "-totals.txt")).string()};
    options.insert(options.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(ProgramDir() / "routersim", options);
  }
  std::unique_ptr<ChildProcess> StartService() {
    const int runs = Count(ReadFile(Dir / "Flowkeeper.log"), "Info: Service started");
    auto service = std::make_unique<ChildProcess>(ProgramDir() / "flowkeeper",
                                                  std::vector<std::string>{"--home", Dir.Path().string()});
    EXPECT_TRUE(testsupport::WaitForLog(Dir / "Flowkeeper.log", "Info: Service started", runs + 1, 10s))
        << ReadFile(Dir / "Flowkeeper.log");
    return service;
  }
  std::string Get(const std::string& path) {
    return testsupport::RunAndRead("/usr/bin/curl", {"-s", "--max-time", "5", "http://127.0.0.1:" +
                                                                             std::to_string(ServicePort) + path});
  }
  // The main router's hosts as "/api/hosts" lists them, hosts that moved nothing left out.
  TotalsByHost MainHosts() {
    TotalsByHost totals;
    const boost::json::value hosts = boost::json::parse(Get("/api/hosts"));
    for (const boost::json::value& host : hosts.at("hosts").as_array()) {
      const testsupport::Totals moved{host.at("send_total").to_number<long long>(),
                                      host.at("recv_total").to_number<long long>()};
      if (moved != testsupport::Totals{}) totals[std::string(host.at("address").as_string())] = moved;
    }
    return totals;
  }
  // The main router's count of polls, failed ones included, from "/metrics".
  long long MainPolls() {
    std::istringstream metrics(Get("/metrics"));
    for (std::string line; std::getline(metrics, line);) {
      if (line.starts_with("flowkeeper_polls_total")) return std::stoll(line.substr(line.rfind(' ') + 1));
    }
    return -1;
  }

  TempDir Dir{"flowkeeper-routers-e2e"};
  int ServicePort = testsupport::FreePort();
  int FlowPort = testsupport::FreePort();
};

TEST_F(RoutersRun, EachRouterKeepsItsOwnTotalsAndASlowOneDelaysNoOther) {
  const std::unique_ptr<ChildProcess> main_router = AccountingRouter("main", 7);
  const std::unique_ptr<ChildProcess> branch_router = AccountingRouter("branch", 11);
  // It reads each request and never answers: every poll of it waits for the whole timeout.
  const std::unique_ptr<ChildProcess> slow_router = AccountingRouter("slow", 13, {"--fault", "stall"});
  const auto port_of = [](ChildProcess& router) { return std::to_string(testsupport::ReadListeningPort(router)); };
  WriteFile(Dir / "Flowkeeper.ini",
            "[Settings]\nMikrotik=127.0.0.1:" + port_of(*main_router) + "\nServicePort=" + std::to_string(ServicePort) +
                "\nFlowPort=" + std::to_string(FlowPort) + "\n[Router branch]\nMikrotik=127.0.0.1:" +
                port_of(*branch_router) + "\n[Router slow]\nMikrotik=127.0.0.1:" + port_of(*slow_router) +
                "\n[Router flows]\nMikrotik=127.0.0.1:1\nTrafficSource=Flow\nFlowExporters=127.0.0.1\n");
  auto service = StartService();
  ChildProcess flow_router(ProgramDir() / "routersim",
                           {"--hosts", "40", "--seed", "17", "--flow", "127.0.0.1:" + std::to_string(FlowPort),
                            "--active-timeout", "1", "--totals-file", (Dir / "flows-totals.txt").string()});
  EXPECT_EQ(flow_router.ReadLine(), "exporting flows to 127.0.0.1:" + std::to_string(FlowPort));
  std::this_thread::sleep_for(4500ms);
  // The slow router's first poll is still waiting; the main router was polled every second meanwhile.
  EXPECT_GE(MainPolls(), 3);

  // With the main router gone its table stands still: it must then equal the simulator's account.
  main_router->Signal(SIGTERM);
  ASSERT_EQ(main_router->Wait(), 0);
  flow_router.Signal(SIGTERM);
  ASSERT_EQ(flow_router.Wait(), 0);
  std::this_thread::sleep_for(1500ms);
  const TotalsByHost main_totals = RouterTotals(Dir / "main-totals.txt");
  EXPECT_FALSE(main_totals.empty());
  EXPECT_EQ(MainHosts(), main_totals);
  service->Signal(SIGTERM);
  ASSERT_EQ(service->Wait(), 0);

  // Each router's saved table is its own simulator's, though all count the same address range.
  const TotalsByHost branch_first = RouterTotals(Dir / "branch-totals.txt");
  const TotalsByHost flow_totals = RouterTotals(Dir / "flows-totals.txt");
  EXPECT_FALSE(branch_first.empty());
  EXPECT_FALSE(flow_totals.empty());
  EXPECT_NE(branch_first, main_totals);
  EXPECT_EQ(SnapshotTotals(Dir / "traffic.txt"), main_totals);
  EXPECT_EQ(SnapshotTotals(Dir / "traffic-branch.txt"), branch_first);
  EXPECT_EQ(SnapshotTotals(Dir / "traffic-flows.txt"), flow_totals);
  EXPECT_TRUE(SnapshotTotals(Dir / "traffic-slow.txt").empty());

  // A restart reads every router's totals back: the branch counts on top of them (its simulator
  // ran on), the others keep theirs.
  service = StartService();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(MainHosts(), main_totals);
  service->Signal(SIGTERM);
  ASSERT_EQ(service->Wait(), 0);
  const TotalsByHost branch_second = RouterTotals(Dir / "branch-totals.txt");
  EXPECT_NE(branch_second, branch_first);
  EXPECT_EQ(SnapshotTotals(Dir / "traffic-branch.txt"), branch_second);
  EXPECT_EQ(SnapshotTotals(Dir / "traffic.txt"), main_totals);
  EXPECT_EQ(SnapshotTotals(Dir / "traffic-flows.txt"), flow_totals);
}

}  // namespace
