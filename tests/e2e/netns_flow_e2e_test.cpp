// The service fed live by softflowd on a dual-stack router in network namespaces: each LAN host's row holds its IPv4
// and IPv6 bytes as the router's nftables counters count them, a steady download shows a steady speed, and the
// router's names and device tables come over a real sshd from the lab's own neighbour and ARP tables.
#include "tests/e2e/netns_lab.h"
#include "tests/service/naming/sshd_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using flowkeeper::testing_sshd::Sshd;
using testsupport::ChildProcess;
using testsupport::LabSoftflowd;
using testsupport::NetnsLab;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Totals;
using testsupport::TotalsByHost;
using testsupport::WriteFile;

const std::filesystem::path kIp = "/usr/sbin/ip";
constexpr int kFlowPort = 2055;
constexpr int kServicePort = 8080;
constexpr auto kSteadyTime = 95s;       // the steady download's length
constexpr auto kSteadyFrom = 75s;       // after its start: one active timeout and the five-poll window
constexpr long long kSteadyRate = 1000000;  // bytes per second (8 Mbit/s)

// The router's IPv6 neighbours and ARP entries as RouterOS prints them, from the lab router's own tables.
constexpr const char* kNeighbourScript = R"(#!/bin/sh
printf 'Flags: R - ROUTER \r\n'
/usr/sbin/ip -6 neigh show dev br0 | awk '{
  mac = ""; for (i = 2; i < NF; i++) if ($i == "lladdr") mac = toupper($(i + 1))
  printf " %d %s  address=%s interface=bridge ", NR - 1, ($0 ~ / router /) ? "R" : " ", $1
  if (mac != "") printf "\r\n      mac-address=%s", mac
  printf " status=\"%s\" \r\n\r\n", tolower($NF) }'
)";
constexpr const char* kArpScript = R"(#!/bin/sh
printf 'Flags: X - disabled, I - invalid, H - DHCP, D - dynamic, P - published, C - complete \r\n'
/usr/sbin/ip -4 neigh show dev br0 | awk '{
  mac = ""; for (i = 2; i < NF; i++) if ($i == "lladdr") mac = toupper($(i + 1))
  printf " %d D%s address=%s", NR - 1, (mac != "") ? "C" : " ", $1
  if (mac != "") printf " mac-address=%s", mac
  printf " interface=bridge \r\n       published=no \r\n\r\n" }'
)";

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

class NetnsFlow : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string failure = Lab.Build(3); !failure.empty()) {
      if (::geteuid() != 0 || failure.rfind("cannot create", 0) == 0) GTEST_SKIP() << failure;
      FAIL() << failure;
    }
    if (const std::string failure = Router.Start(Lab.Router); !failure.empty()) GTEST_SKIP() << failure;
    // Two hosts have DHCP leases; the third is known to the router by its ARP entry alone.
    std::string leases = "Flags: X - disabled, R - radius, D - dynamic, B - blocked \r\n";
    for (size_t i = 0; i < 2; ++i) {
      const std::string number = std::to_string(i);
      leases.append(" ").append(number).append(" D address=").append(Lab.Hosts[i].Ipv4);
      leases.append(" mac-address=").append(Upper(Lab.Hosts[i].Mac)).append(" server=dhcp1 \r\n");
      leases.append("     status=bound host-name=\"host").append(number).append("\" \r\n\r\n");
    }
    Router.WriteOutputs("", leases);
    Router.WriteAnswer("neighbours.sh", kNeighbourScript, true);
    Router.WriteAnswer("arp.sh", kArpScript, true);
  }

  // The service's /api/hosts, or null when it does not answer.
  boost::json::value Hosts() {
    const std::string body = testsupport::RunAndRead(
        kIp, Lab.In(Lab.Router, {"/usr/bin/curl", "-s", "-m", "2",
                                 "http://127.0.0.1:" + std::to_string(kServicePort) + "/api/hosts?window=5"}));
    boost::system::error_code error;
    boost::json::value hosts = boost::json::parse(body, error);
    return error ? boost::json::value() : hosts;
  }

  // The figure of one host's row, or -1.
  static long long HostFigure(const boost::json::value& hosts, const std::string& address, const char* key) {
    if (!hosts.is_object()) return -1;
    for (const boost::json::value& host : hosts.at("hosts").as_array()) {
      if (host.at("address").as_string() == address) return host.at(key).to_number<long long>();
    }
    return -1;
  }

  TempDir Dir{"flowkeeper-netns"};
  NetnsLab Lab{Dir.Path()};
  Sshd Router;
};

TEST_F(NetnsFlow, DualStackRowsMatchTheRoutersCountersAndSteadyDownloadsShowSteadySpeeds) {
  const auto started = std::chrono::steady_clock::now();
  WriteFile(Dir / "Flowkeeper.ini",
            "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" + std::to_string(kServicePort) +
                "\nNetwork=" + NetnsLab::kLanNetwork + "\nMask=" + NetnsLab::kLanMask +
                "\nTrafficSource=Flow\nFlowPort=" + std::to_string(kFlowPort) +
                "\nFlowExporters=127.0.0.1\nMikrotikSSHUser=" + Sshd::kUser + "\nMikrotikSSHPassword=" +
                Sshd::kPassword + "\nMikrotikSSHPort=" + std::to_string(Router.Port) +
                "\nMikrotikSSHHostKey=" + Router.HostKeyFingerprint + "\n");
  ChildProcess service(kIp, Lab.In(Lab.Router, {(testsupport::ProgramDir() / "flowkeeper").string(), "--home",
                                                Dir.Path().string()}));
  for (int i = 0; i < 100 && ReadFile(Dir / "Flowkeeper.log").find("Service started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(ReadFile(Dir / "Flowkeeper.log").find("Service started"), std::string::npos)
      << "the service did not start: " << ReadFile(Dir / "Flowkeeper.log");
  ASSERT_NE(ReadFile(Dir / "Flowkeeper.log").find("IPv6 traffic: credited"), std::string::npos);
  // RouterOS's recommended active timeout; finished and idle flows go after 15 s, as RouterOS's inactive timeout.
  LabSoftflowd softflowd(Lab, Dir.Path(), kFlowPort,
                         {"maxlife=60", "expint=1", "tcp.fin=15", "tcp.rst=15", "tcp=15", "udp=15", "general=15"});
  ChildProcess iperf_server(kIp, Lab.In(Lab.Wan, {"/usr/bin/iperf3", "-s", "-p", "5201"}), Dir / "iperf3-5201.log");
  ChildProcess steady_server(kIp, Lab.In(Lab.Wan, {"/usr/bin/iperf3", "-s", "-p", "5202"}), Dir / "iperf3-5202.log");
  std::this_thread::sleep_for(500ms);  // softflowd opens its capture, iperf3 binds its ports

  // Known amounts over each address family; host 0 first, as its steady download follows alone.
  const auto transfers = [&](size_t index) {
    const testsupport::LabHost& host = Lab.Hosts[index];
    const long long unit = 200000 * static_cast<long long>(index + 1);
    std::vector<std::string> lines;
    for (const auto& [wan, local, upload, download] :
         {std::tuple{std::string(NetnsLab::kWanIpv4), host.Ipv4, unit, 3 * unit},
          std::tuple{std::string(NetnsLab::kWanIpv6), host.StableIpv6, 2 * unit, 4 * unit},
          std::tuple{std::string(NetnsLab::kWanIpv6), host.PrivacyIpv6, unit, 5 * unit}}) {
      for (const auto& [bytes, reverse] : {std::pair{upload, ""}, std::pair{download, " -R"}}) {
        lines.push_back("/usr/sbin/ip netns exec " + host.Space + " /usr/bin/iperf3 -p 5201 -b 40M -c " + wan +
                        " -B " + local + " -n " + std::to_string(bytes) + reverse + " >/dev/null || exit 1");
      }
    }
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    return script;
  };
  {
    ChildProcess first("/bin/bash", {"-c", transfers(0)}, Dir / "transfers0.log");
    ASSERT_EQ(first.Wait(60s), 0) << ReadFile(Dir / "transfers0.log");
  }

  // The steady download to host 0's privacy address; the other hosts move their amounts meanwhile.
  const testsupport::LabHost& steady_host = Lab.Hosts[0];
  const Totals before = Lab.Counters(0);
  const auto steady_start = std::chrono::steady_clock::now();
  ChildProcess steady(kIp,
                      Lab.In(steady_host.Space, {"/usr/bin/iperf3", "-p", "5202", "-c", NetnsLab::kWanIpv6, "-B",
                                                 steady_host.PrivacyIpv6, "-R", "-b",
                                                 std::to_string(kSteadyRate * 8), "-t",
                                                 std::to_string(kSteadyTime.count())}),
                      Dir / "steady.log");
  ChildProcess others("/bin/bash", {"-c", transfers(1) + transfers(2)}, Dir / "transfers12.log");
  // The five-poll speed each second, from kSteadyFrom after the start to the download's end.
  std::vector<long long> speeds;
  while (std::chrono::steady_clock::now() - steady_start < kSteadyTime) {
    std::this_thread::sleep_for(1s);
    if (std::chrono::steady_clock::now() - steady_start < kSteadyFrom) continue;
    speeds.push_back(HostFigure(Hosts(), steady_host.Ipv4, "recv_speed"));
  }
  ASSERT_TRUE(steady.Wait(20s).has_value()) << "the steady download did not end: " << ReadFile(Dir / "steady.log");
  const auto steady_end = std::chrono::steady_clock::now();
  const Totals after = Lab.Counters(0);
  ASSERT_EQ(others.Wait(60s), 0) << ReadFile(Dir / "transfers12.log");

  const double seconds = std::chrono::duration<double>(steady_end - steady_start).count();
  const double real_rate = static_cast<double>(after.Received - before.Received) / seconds;
  const auto near = std::count_if(speeds.begin(), speeds.end(), [&](long long speed) {
    return std::abs(static_cast<double>(speed) - real_rate) <= 0.25 * real_rate;
  });
  std::cout << "steady download: " << real_rate << " bytes/s by the counters; five-poll speeds";
  for (const long long speed : speeds) std::cout << " " << speed;
  std::cout << "\n";
  EXPECT_GE(static_cast<double>(near), 0.8 * static_cast<double>(speeds.size()))
      << "the five-poll speed was within 25 % of the real rate in " << near << " of " << speeds.size() << " seconds";

  std::string why;
  const long long exported =
      softflowd.FlushAndStop(Lab.Hosts[0].Ipv4, std::chrono::steady_clock::now() + 30s, why);
  ASSERT_GE(exported, 0) << why;
  // The live rows, once the service has taken every record softflowd sent and credited the IPv6 ones.
  boost::json::value hosts;
  const auto counted = [&] {
    for (size_t i = 0; i < Lab.Hosts.size(); ++i) {
      const Totals kernel = Lab.Counters(i);
      if (HostFigure(hosts, Lab.Hosts[i].Ipv4, "send_total") < kernel.Sent * 99 / 100 ||
          HostFigure(hosts, Lab.Hosts[i].Ipv4, "recv_total") < kernel.Received * 99 / 100) {
        return false;
      }
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + 45s;  // unknown addresses wait up to 30 s
  do {
    std::this_thread::sleep_for(1s);
    hosts = Hosts();
  } while (!counted() && std::chrono::steady_clock::now() < deadline);

  TotalsByHost kernel;
  for (size_t i = 0; i < Lab.Hosts.size(); ++i) kernel[Lab.Hosts[i].Ipv4] = Lab.Counters(i);
  for (size_t i = 0; i < Lab.Hosts.size(); ++i) {
    const testsupport::LabHost& host = Lab.Hosts[i];
    const Totals live{HostFigure(hosts, host.Ipv4, "send_total"), HostFigure(hosts, host.Ipv4, "recv_total")};
    const Totals& truth = kernel[host.Ipv4];
    std::cout << host.Ipv4 << " sent/received: flowkeeper " << live.Sent << "/" << live.Received << ", nftables "
              << truth.Sent << "/" << truth.Received << "\n";
    EXPECT_LE(std::abs(live.Sent - truth.Sent), truth.Sent / 100) << host.Ipv4 << " sent, live";
    EXPECT_LE(std::abs(live.Received - truth.Received), truth.Received / 100) << host.Ipv4 << " received, live";
    // The row names the host's device and the IPv6 addresses credited to it.
    for (const boost::json::value& row : hosts.at("hosts").as_array()) {
      if (row.at("address").as_string() != host.Ipv4) continue;
      EXPECT_EQ(row.at("mac").as_string(), Upper(host.Mac)) << host.Ipv4;
      std::vector<std::string> ipv6;
      for (const boost::json::value& address : row.at("ipv6").as_array()) ipv6.emplace_back(address.as_string());
      std::sort(ipv6.begin(), ipv6.end());
      std::vector<std::string> expected = {host.StableIpv6, host.PrivacyIpv6};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(ipv6, expected) << host.Ipv4;
    }
  }

  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(), 0) << ReadFile(Dir / "Flowkeeper.log");
  const TotalsByHost saved = testsupport::SnapshotTotals(Dir / "traffic.txt");
  EXPECT_EQ(saved.size(), Lab.Hosts.size()) << "flowkeeper: " << ReadFile(Dir / "Flowkeeper.log");
  for (const auto& [host, truth] : kernel) {
    const Totals seen = saved.contains(host) ? saved.at(host) : Totals{};
    EXPECT_LE(std::abs(seen.Sent - truth.Sent), truth.Sent / 100) << host << " sent, saved";
    EXPECT_LE(std::abs(seen.Received - truth.Received), truth.Received / 100) << host << " received, saved";
  }
  EXPECT_NE(Router.CommandsRun().find("/ipv6 neighbor print detail without-paging"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 240s) << "the live run took too long";
}

}  // namespace
