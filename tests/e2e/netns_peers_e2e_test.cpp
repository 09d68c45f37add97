// A LAN host's top peers from live flows: three WAN peers at known amounts, in their order, with each peer's
// bytes as the router's nftables counters count them.
#include "tests/e2e/netns_lab.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::LabSoftflowd;
using testsupport::NetnsLab;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::filesystem::path kIp = "/usr/sbin/ip";
constexpr int kFlowPort = 2055;
constexpr int kServicePort = 8080;

// A WAN peer: its address, its iperf3 port, and what the host sends to it and receives from it.
struct Peer {
  std::string Address;
  int Port;
  long long Upload;
  long long Download;
};
const std::vector<Peer> kPeers = {
    {NetnsLab::kWanIpv4, 5201, 3000000, 6000000},
    {"172.31.99.3", 5202, 2000000, 3000000},
    {"172.31.99.4", 5203, 1000000, 1500000},
};

class NetnsPeers : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string failure = Lab.Build(1); !failure.empty()) {
      if (::geteuid() != 0 || failure.rfind("cannot create", 0) == 0) GTEST_SKIP() << failure;
      FAIL() << failure;
    }
    // Two more peer addresses on the WAN side, and the router's count of each peer's bytes with the host.
    std::string rules = "table ip fkpeers {\n";
    for (size_t i = 0; i < kPeers.size(); ++i) {
      if (i > 0) {
        ASSERT_EQ(Lab.Ip({"-n", Lab.Wan, "address", "add", kPeers[i].Address + "/24", "dev", "eth0"}), 0);
      }
      rules += "  counter sent" + std::to_string(i) + " {}\n  counter received" + std::to_string(i) + " {}\n";
    }
    rules += "  chain forward {\n    type filter hook forward priority 0; policy accept;\n";
    const std::string& host = Lab.Hosts[0].Ipv4;
    for (size_t i = 0; i < kPeers.size(); ++i) {
      rules += "    ip saddr " + host + " ip daddr " + kPeers[i].Address + " counter name sent" + std::to_string(i) + "\n";
      rules += "    ip saddr " + kPeers[i].Address + " ip daddr " + host + " counter name received" + std::to_string(i) +
               "\n";
    }
    rules += "  }\n}\n";
    WriteFile(Dir / "peers.nft", rules);
    ASSERT_EQ(Lab.Ip(Lab.In(Lab.Router, {"nft", "-f", (Dir / "peers.nft").string()})), 0);
  }

  long long Counter(const std::string& name) const {
    const std::string listing =
        testsupport::RunAndRead(kIp, Lab.In(Lab.Router, {"nft", "list", "counter", "ip", "fkpeers", name}));
    const size_t at = listing.find("bytes ");
    return at == std::string::npos ? -1 : std::stoll(listing.substr(at + 6));
  }

  // The service's /api/peers of the host today, or null when it does not answer.
  boost::json::value Peers() const {
    const std::string body = testsupport::RunAndRead(
        kIp, Lab.In(Lab.Router, {"/usr/bin/curl", "-s", "-m", "2",
                                 "http://127.0.0.1:" + std::to_string(kServicePort) + "/api/peers?address=" +
                                     Lab.Hosts[0].Ipv4 + "&window=today"}));
    boost::system::error_code error;
    boost::json::value peers = boost::json::parse(body, error);
    return error || !peers.is_object() || !peers.as_object().contains("peers") ? boost::json::value() : peers;
  }

  TempDir Dir{"flowkeeper-netns-peers"};
  NetnsLab Lab{Dir.Path()};
};

TEST_F(NetnsPeers, AHostsPeersComeInTheirOrderWithTheRoutersBytes) {
  WriteFile(Dir / "Flowkeeper.ini",
            "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" + std::to_string(kServicePort) +
                "\nNetwork=" + NetnsLab::kLanNetwork + "\nMask=" + NetnsLab::kLanMask +
                "\nTrafficSource=Flow\nFlowPort=" + std::to_string(kFlowPort) + "\nFlowExporters=127.0.0.1\n");
  ChildProcess service(kIp, Lab.In(Lab.Router, {(testsupport::ProgramDir() / "flowkeeper").string(), "--home",
                                                Dir.Path().string()}));
  for (int i = 0; i < 100 && ReadFile(Dir / "Flowkeeper.log").find("Service started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(ReadFile(Dir / "Flowkeeper.log").find("Service started"), std::string::npos)
      << "the service did not start: " << ReadFile(Dir / "Flowkeeper.log");
  LabSoftflowd softflowd(Lab, Dir.Path(), kFlowPort, {"maxlife=60", "expint=1", "tcp=15", "udp=15", "general=15"});
  std::vector<std::unique_ptr<ChildProcess>> servers;
  for (const Peer& peer : kPeers) {
    servers.push_back(std::make_unique<ChildProcess>(
        kIp, Lab.In(Lab.Wan, {"/usr/bin/iperf3", "-s", "-B", peer.Address, "-p", std::to_string(peer.Port)}),
        Dir / ("iperf3-" + std::to_string(peer.Port) + ".log")));
  }
  std::this_thread::sleep_for(500ms);  // softflowd opens its capture, iperf3 binds its ports

  const testsupport::LabHost& host = Lab.Hosts[0];
  for (const Peer& peer : kPeers) {
    for (const auto& [bytes, reverse] : {std::pair{peer.Upload, false}, std::pair{peer.Download, true}}) {
      std::vector<std::string> client = {"/usr/bin/iperf3", "-c", peer.Address, "-p", std::to_string(peer.Port),
                                         "-B", host.Ipv4, "-b", "40M", "-n", std::to_string(bytes)};
      if (reverse) client.push_back("-R");
      ASSERT_EQ(Lab.Ip(Lab.In(host.Space, client)), 0) << "iperf3 to " << peer.Address;
    }
  }
  std::string why;
  ASSERT_GE(softflowd.FlushAndStop(host.Ipv4, std::chrono::steady_clock::now() + 30s, why), 0) << why;

  // The router's counts, then the service's lists once they hold (nearly) as much.
  std::vector<std::pair<long long, long long>> kernel;
  for (size_t i = 0; i < kPeers.size(); ++i) {
    kernel.emplace_back(Counter("sent" + std::to_string(i)), Counter("received" + std::to_string(i)));
  }
  const auto figure = [](const boost::json::value& peers, const std::string& address, const char* key) {
    if (peers.is_null()) return -1LL;
    for (const boost::json::value& line : peers.at("peers").as_array()) {
      if (line.at("address").as_string() == address) return line.at(key).to_number<long long>();
    }
    return -1LL;
  };
  boost::json::value peers;
  const auto counted = [&] {
    for (size_t i = 0; i < kPeers.size(); ++i) {
      if (figure(peers, kPeers[i].Address, "sent") < kernel[i].first * 99 / 100 ||
          figure(peers, kPeers[i].Address, "received") < kernel[i].second * 99 / 100) {
        return false;
      }
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(1s);
    peers = Peers();
  } while (!counted() && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(peers.is_null()) << ReadFile(Dir / "Flowkeeper.log");
  std::cout << boost::json::serialize(peers) << "\n";

  const boost::json::array& lines = peers.at("peers").as_array();
  ASSERT_GE(lines.size(), kPeers.size());
  for (size_t i = 0; i < kPeers.size(); ++i) {
    SCOPED_TRACE(kPeers[i].Address);
    EXPECT_EQ(lines[i].at("address").as_string(), kPeers[i].Address) << "place " << i;
    const long long sent = figure(peers, kPeers[i].Address, "sent");
    const long long received = figure(peers, kPeers[i].Address, "received");
    std::cout << kPeers[i].Address << " sent/received: flowkeeper " << sent << "/" << received << ", nftables "
              << kernel[i].first << "/" << kernel[i].second << "\n";
    EXPECT_GT(kernel[i].first, kPeers[i].Upload) << "the router forwarded less than iperf3 sent";
    EXPECT_LE(std::abs(sent - kernel[i].first), kernel[i].first / 100);
    EXPECT_LE(std::abs(received - kernel[i].second), kernel[i].second / 100);
    EXPECT_EQ(lines[i].at("error").to_number<long long>(), 0);
  }
  // The services are the peers' iperf3 ports (the host's side took ephemeral ones), in the same order.
  const boost::json::array& services = peers.at("services").as_array();
  ASSERT_GE(services.size(), kPeers.size());
  for (size_t i = 0; i < kPeers.size(); ++i) {
    EXPECT_EQ(services[i].at("protocol").as_string(), "tcp");
    EXPECT_EQ(services[i].at("port").to_number<int>(), kPeers[i].Port);
  }
}

}  // namespace
