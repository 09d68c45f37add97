// The service fed live by softflowd in a router network namespace: LAN hosts move known amounts to and
// from a WAN peer with iperf3, and each host's totals match the router's own nftables byte counters.
#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Totals;
using testsupport::TotalsByHost;
using testsupport::WriteFile;

const std::filesystem::path kIp = "/usr/sbin/ip";
const std::vector<std::string> kHosts = {"10.99.0.11", "10.99.0.12", "10.99.0.13"};
const std::string kWan = "172.31.99.2";

// Runs a command to its end with its error output in `log`; the exit code, or -1 when it hangs.
int RunIp(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  ChildProcess process(kIp, arguments, log);
  process.ReadAll(15s);
  return process.Wait(1s).value_or(-1);
}

// The bytes of the named counter in the router's accounting table.
long long CounterBytes(const std::string& router, const std::string& name) {
  const std::string listing =
      testsupport::RunAndRead(kIp, {"netns", "exec", router, "nft", "list", "counter", "ip", "fkacct", name});
  const size_t at = listing.find("bytes ");
  EXPECT_NE(at, std::string::npos) << "no counter " << name << ": " << listing;
  return at == std::string::npos ? -1 : std::stoll(listing.substr(at + 6));
}

// Three namespaces, LAN -- router -- WAN, made for one test and deleted after it whatever happened.
class NetnsFlow : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    const std::string suffix = std::to_string(::getpid());
    Lan = "fk-lan-" + suffix;
    Router = "fk-rtr-" + suffix;
    Wan = "fk-wan-" + suffix;
    if (RunIp({"netns", "add", Lan}, Dir / "setup.log") != 0) {
      GTEST_SKIP() << "cannot create a network namespace: " << ReadFile(Dir / "setup.log");
    }
    Made.push_back(Lan);
    for (const std::string& name : {Router, Wan}) {
      ASSERT_EQ(RunIp({"netns", "add", name}, Dir / "setup.log"), 0) << ReadFile(Dir / "setup.log");
      Made.push_back(name);
    }
    const std::vector<std::vector<std::string>> commands = {
        {"-n", Router, "link", "add", "lan0", "type", "veth", "peer", "name", "eth0", "netns", Lan},
        {"-n", Router, "link", "add", "wan0", "type", "veth", "peer", "name", "eth0", "netns", Wan},
        {"-n", Router, "address", "add", "10.99.0.1/16", "dev", "lan0"},
        {"-n", Router, "address", "add", "172.31.99.1/24", "dev", "wan0"},
        {"-n", Router, "link", "set", "lo", "up"},
        {"-n", Router, "link", "set", "lan0", "up"},
        {"-n", Router, "link", "set", "wan0", "up"},
        {"netns", "exec", Router, "/bin/bash", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"},
        {"-n", Lan, "address", "add", kHosts[0] + "/16", "dev", "eth0"},
        {"-n", Lan, "address", "add", kHosts[1] + "/16", "dev", "eth0"},
        {"-n", Lan, "address", "add", kHosts[2] + "/16", "dev", "eth0"},
        {"-n", Lan, "link", "set", "lo", "up"},
        {"-n", Lan, "link", "set", "eth0", "up"},
        {"-n", Lan, "route", "add", "default", "via", "10.99.0.1"},
        {"-n", Wan, "address", "add", kWan + "/24", "dev", "eth0"},
        {"-n", Wan, "link", "set", "lo", "up"},
        {"-n", Wan, "link", "set", "eth0", "up"},
        {"-n", Wan, "route", "add", "default", "via", "172.31.99.1"},
    };
    for (const auto& command : commands) {
      ASSERT_EQ(RunIp(command, Dir / "setup.log"), 0) << "ip " << command[0] << " " << command[1] << " "
                                                    << command[2] << ": " << ReadFile(Dir / "setup.log");
    }
    // The kernel's own account: bytes of forwarded IPv4 packets from and to each LAN host.
    std::string rules = "table ip fkacct {\n";
    for (size_t i = 0; i < kHosts.size(); ++i) {
      rules += "  counter sent" + std::to_string(i) + " {}\n  counter received" + std::to_string(i) + " {}\n";
    }
    rules += "  chain forward {\n    type filter hook forward priority 0; policy accept;\n";
    for (size_t i = 0; i < kHosts.size(); ++i) {
      rules += "    ip saddr " + kHosts[i] + " counter name sent" + std::to_string(i) + "\n";
      rules += "    ip daddr " + kHosts[i] + " counter name received" + std::to_string(i) + "\n";
    }
    rules += "  }\n}\n";
    WriteFile(Dir / "accounting.nft", rules);
    ASSERT_EQ(RunIp({"netns", "exec", Router, "nft", "-f", (Dir / "accounting.nft").string()}, Dir / "setup.log"), 0)
        << ReadFile(Dir / "setup.log");
  }

  void TearDown() override {
    for (const std::string& name : Made) RunIp({"netns", "delete", name}, Dir / "teardown.log");
  }

  // Runs a program inside a namespace.
  std::vector<std::string> In(const std::string& space, std::vector<std::string> command) const {
    command.insert(command.begin(), {"netns", "exec", space});
    return command;
  }

  TempDir Dir{"flowkeeper-netns"};
  std::string Lan, Router, Wan;
  std::vector<std::string> Made;
};

TEST_F(NetnsFlow, TotalsMatchTheRoutersCounters) {
  const auto started = std::chrono::steady_clock::now();
  WriteFile(Dir / "Flowkeeper.ini",
            "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=8080\nNetwork=10.99.0.0\nMask=255.255.0.0\n"
            "TrafficSource=Flow\nFlowPort=2055\nFlowExporters=127.0.0.1\n");
  ChildProcess service(kIp, In(Router, {(testsupport::ProgramDir() / "flowkeeper").string(), "--home",
                                        Dir.Path().string()}));
  for (int i = 0; i < 100 && ReadFile(Dir / "Flowkeeper.log").find("Service started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(ReadFile(Dir / "Flowkeeper.log").find("Service started"), std::string::npos)
      << "the service did not start: " << ReadFile(Dir / "Flowkeeper.log");
  const std::string control = (Dir / "softflowd.ctl").string();
  ChildProcess softflowd(kIp,
                         In(Router, {"/usr/sbin/softflowd", "-d", "-i", "lan0", "-n", "127.0.0.1:2055", "-v", "10",
                                     "-t", "maxlife=300", "-c", control, "-p", (Dir / "softflowd.pid").string()}),
                         Dir / "softflowd.log");
  ChildProcess iperf_server(kIp, In(Wan, {"/usr/bin/iperf3", "-s", "-B", kWan}), Dir / "iperf3-server.log");
  std::this_thread::sleep_for(500ms);  // softflowd opens its capture, iperf3 binds its port

  // Each host sends one amount and receives another, one transfer at a time (the server takes one).
  TotalsByHost payload;
  for (size_t i = 0; i < kHosts.size(); ++i) {
    payload[kHosts[i]] = {300000 * static_cast<long long>(i + 1), 700000 * static_cast<long long>(i + 1)};
    const std::string upload = std::to_string(payload[kHosts[i]].Sent);
    const std::string download = std::to_string(payload[kHosts[i]].Received);
    for (const auto& direction : {std::vector<std::string>{"-n", upload}, {"-n", download, "-R"}}) {
      std::vector<std::string> client = {"/usr/bin/iperf3", "-c", kWan, "-B", kHosts[i], "-b", "40M"};
      client.insert(client.end(), direction.begin(), direction.end());
      ASSERT_EQ(RunIp(In(Lan, client), Dir / "iperf3-client.log"), 0)
          << "iperf3 from " << kHosts[i] << ": " << ReadFile(Dir / "iperf3-client.log");
    }
  }

  // softflowd exports every flow it holds when told to expire them, then stops. The capture hands
  // packets over a block at a time, so the last ones can wait in a part-filled block: the router
  // pushes them through with datagrams of its own to a LAN host (inside the network, so neither
  // counter nor service counts them) until softflowd has processed all that the capture received.
  const auto softflowctl = [&](const std::string& command) {
    return testsupport::RunAndRead(kIp, In(Router, {"/usr/sbin/softflowctl", "-c", control, command}));
  };
  const auto statistic = [](const std::string& statistics, const std::string& label) {
    const size_t at = statistics.find(label + ": ");
    return at == std::string::npos ? -1LL : std::stoll(statistics.substr(at + label.size() + 2));
  };
  const long long captured = statistic(softflowctl("statistics"), "Packets received by libpcap");
  ASSERT_GT(captured, 0) << "softflowd captured nothing: " << ReadFile(Dir / "softflowd.log");
  std::string statistics;
  for (int i = 0; i < 20; ++i) {
    statistics = softflowctl("statistics");
    if (statistic(statistics, "Packets processed") >= captured) break;
    RunIp(In(Router, {"/bin/bash", "-c", "for i in {1..50}; do echo flush > /dev/udp/" + kHosts[0] + "/9; done"}),
          Dir / "flush.log");
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(statistic(statistics, "Packets processed"), captured) << "softflowd kept packets back:\n" << statistics;
  softflowctl("expire-all");
  std::this_thread::sleep_for(300ms);
  softflowctl("shutdown");
  ASSERT_TRUE(softflowd.Wait(5s).has_value()) << "softflowd did not stop: " << ReadFile(Dir / "softflowd.log");
  std::this_thread::sleep_for(300ms);
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(), 0) << ReadFile(Dir / "Flowkeeper.log");

  TotalsByHost kernel;
  for (size_t i = 0; i < kHosts.size(); ++i) {
    kernel[kHosts[i]] = {CounterBytes(Router, "sent" + std::to_string(i)),
                         CounterBytes(Router, "received" + std::to_string(i))};
  }
  const TotalsByHost flows = testsupport::SnapshotTotals(Dir / "traffic.txt");
  EXPECT_EQ(flows.size(), kHosts.size()) << "softflowd: " << ReadFile(Dir / "softflowd.log")
                                         << "\nflowkeeper: " << ReadFile(Dir / "Flowkeeper.log");
  // Both count the same forwarded IPv4 packets at their IP length (headers included), so they agree
  // except for packets the capture dropped; 1% allows for a few, while leaving out the headers would
  // show: here the counters exceed the iperf3 payloads by 6% or more, mostly headers.
  for (const auto& [host, counted] : kernel) {
    const Totals seen = flows.contains(host) ? flows.at(host) : Totals{};
    std::cout << host << " sent/received: flowkeeper " << seen.Sent << "/" << seen.Received << ", nftables "
              << counted.Sent << "/" << counted.Received << "\n";
    EXPECT_GT(counted.Sent, payload[host].Sent) << host << ": the router forwarded less than iperf3 sent";
    EXPECT_GT(counted.Received, payload[host].Received) << host << ": the router forwarded less than iperf3 sent";
    EXPECT_LE(std::abs(seen.Sent - counted.Sent), counted.Sent / 100) << host << " sent\n" << statistics;
    EXPECT_LE(std::abs(seen.Received - counted.Received), counted.Received / 100) << host << " received\n"
                                                                                  << statistics;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the live run took too long";
}

}  // namespace
