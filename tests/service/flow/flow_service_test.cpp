// The service in Flow mode: RouterOS datagrams over loopback end up in the saved totals; bad starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "service/flow/collector_counters.h"
#include "service/module/zarudez.h"
#include "tests/service/flow/udp_sender.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::vector<uint8_t> ReadDatagram(const std::string& name) {
  std::ifstream in(std::string(FLOWKEEPER_FLOW_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FlowServiceTest : public testing::Test {
 protected:
  void WriteSettings(const std::string& extra) {
    WriteFile(Home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" +
                                           std::to_string(testsupport::FreePort()) +
                                           "\nNetwork=10.10.0.0\nMask=255.255.0.0\n" + extra);
  }
  TZarudez::Environment Environment() { return {Home.Path(), Clock}; }

  common::ManualClock Clock{common::DaysOf(2026, 3, 15)};

  testsupport::TempDir Home{"flowkeeper-flow-service"};
  uint16_t FlowPort = static_cast<uint16_t>(testsupport::FreePort());
};

TEST_F(FlowServiceTest, FlowsFromTheRouterBecomeTheHostsTotals) {
  WriteSettings("TrafficSource=Flow\nFlowPort=" + std::to_string(FlowPort) + "\nFlowExporters=127.0.0.1\n");
  {
    TZarudez service(Environment());
    service.ServiceStart();
    ASSERT_NE(service.FlowCounters(), nullptr);
    ASSERT_TRUE(test::SendUdp(FlowPort, {ReadDatagram("routeros-6.39-ipfix-templates.bin"),
                                         ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin")}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const CollectorTotals totals = service.FlowCounters()->Snapshot();
      if (!totals.Exporters.empty() && totals.Exporters.begin()->second.Datagrams == 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    service.Timer1Timer();
    service.ServiceStop();
  }
  const std::string table = ReadFile(Home / "traffic.txt");
  // The NAT'd download of 10.10.6.11 (502 bytes) is credited to it.
  EXPECT_NE(table.find("\r10.10.6.11,"), std::string::npos) << table;
  EXPECT_NE(table.find(",2233,502\r"), std::string::npos) << table;
  EXPECT_NE(table.find(",79724,3539\r"), std::string::npos) << table;
  const std::string log = ReadFile(Home / "Flowkeeper.log");
  EXPECT_NE(log.find("Traffic source: flows on udp port " + std::to_string(FlowPort)), std::string::npos);
  EXPECT_EQ(log.find("Cannot get traffic"), std::string::npos) << "Flow mode must not fetch the accounting page";
}

// Destroyed without a stop while flows keep arriving: the collector, the fold and the peer tracker
// it tells go in that order (AddressSanitizer reports any part used after it was freed).
TEST_F(FlowServiceTest, ARunningServiceIsTakenApartWhileFlowsArrive) {
  WriteSettings("TrafficSource=Flow\nFlowPort=" + std::to_string(FlowPort) + "\nFlowExporters=127.0.0.1\n");
  const std::vector<std::vector<uint8_t>> datagrams = {ReadDatagram("routeros-6.39-ipfix-templates.bin"),
                                                       ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin")};
  std::atomic<bool> sending{true};
  std::thread sender;
  uint64_t received = 0;
  {
    TZarudez service(Environment());
    service.ServiceStart();
    sender = std::thread([&] {
      while (sending) test::SendUdp(FlowPort, datagrams);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received < 20 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const CollectorTotals totals = service.FlowCounters()->Snapshot();
      received = totals.Exporters.empty() ? 0 : totals.Exporters.begin()->second.Datagrams;
    }
  }
  sending = false;
  sender.join();
  EXPECT_GE(received, 20u);
  EXPECT_NE(ReadFile(Home / "Flowkeeper.log").find("Traffic source: flows"), std::string::npos);
}

TEST_F(FlowServiceTest, ATakenUdpPortEndsTheStart) {
  const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(FlowPort);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteSettings("TrafficSource=Flow\nFlowPort=" + std::to_string(FlowPort) + "\nFlowExporters=127.0.0.1\n");
  {
    TZarudez service(Environment());
    EXPECT_THROW(service.ServiceStart(), std::runtime_error);
  }
  close(blocker);
  const std::string log = ReadFile(Home / "Flowkeeper.log");
  EXPECT_NE(log.find("Error: Cannot listen on udp port " + std::to_string(FlowPort) + " (FlowPort): Address already in use"),
            std::string::npos)
      << log;
}

TEST_F(FlowServiceTest, ABadSettingEndsTheStartNamingIt) {
  WriteSettings("TrafficSource=Flow\nFlowExporters=router\n");
  {
    TZarudez service(Environment());
    EXPECT_THROW(service.ServiceStart(), std::runtime_error);
  }
  EXPECT_NE(ReadFile(Home / "Flowkeeper.log").find("Error: FlowExporters: \"router\" is not an IPv4 address"),
            std::string::npos);
}

}  // namespace
}  // namespace flowkeeper
