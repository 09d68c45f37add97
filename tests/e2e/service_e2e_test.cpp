// flowkeeper run as a program against the router simulator: totals, restarts, kills, exit codes.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ProgramDir;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct Totals {
  long long Sent = 0;
  long long Received = 0;
  bool operator==(const Totals&) const = default;
};
using TotalsByHost = std::map<std::string, Totals>;

void PrintTo(const Totals& totals, std::ostream* out) { *out << totals.Sent << "/" << totals.Received; }

// The router simulator's own account: "ADDRESS SENT RECEIVED" lines.
TotalsByHost RouterTotals(const std::filesystem::path& file) {
  TotalsByHost totals;
  std::istringstream in(ReadFile(file));
  std::string address;
  Totals host;
  while (in >> address >> host.Sent >> host.Received) {
    if (host.Sent != 0 || host.Received != 0) totals[address] = host;
  }
  return totals;
}

// A snapshot file: header, then "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal" lines, each ended by CR.
// Fails the test when the file is torn.
TotalsByHost SnapshotTotals(const std::filesystem::path& file) {
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r", 0), 0u) << "torn header";
  EXPECT_TRUE(!text.empty() && text.back() == '\r') << "torn end";
  TotalsByHost totals;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line, '\r');
  while (std::getline(in, line, '\r')) {
    std::istringstream fields(line);
    std::string address, send_speed, receive_speed, sent, received;
    std::getline(fields, address, ',');
    std::getline(fields, send_speed, ',');
    std::getline(fields, receive_speed, ',');
    std::getline(fields, sent, ',');
    std::getline(fields, received, ',');
    EXPECT_FALSE(received.empty()) << "torn line " << line;
    if (received.empty()) continue;
    totals[address] = {std::stoll(sent), std::stoll(received)};
  }
  return totals;
}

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
  static int Count(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }
  // Waits until the log holds `text` at least `count` times.
  void WaitForLog(const std::string& text, int count) {
    for (int i = 0; i < 500; ++i) {
      if (Count(ReadFile(Dir / "Flowkeeper.log"), text) >= count) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the log never showed " << text << ":\n" << ReadFile(Dir / "Flowkeeper.log");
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
  service = StartService();
  std::this_thread::sleep_for(2500ms);
  service->Signal(SIGINT);
  ASSERT_EQ(service->Wait(), 0);
  const TotalsByHost second_run = SnapshotTotals(Dir / "traffic.txt");
  EXPECT_EQ(second_run, RouterTotals(Dir / "router-totals.txt"));
  EXPECT_NE(second_run, first_run);
  const std::string log = ReadFile(Dir / "Flowkeeper.log");
  EXPECT_EQ(log.find("Cannot get traffic"), std::string::npos) << log;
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
      {"a port outside the TCP range", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=99999\n",
       "Error: Cannot listen on tcp port 99999"},
      {"a service name that is no identifier", "[Settings]\nMikrotik=127.0.0.1:1\nServiceName=my service\n",
       "Info: Starting up zarudez service"},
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

}  // namespace
