// The service fed by softflowd replaying generated pcaps (v5, v9, IPFIX) through nfcapd's repeater:
// the service's totals equal nfdump's for the same datagrams and the totals written into the pcap.
#include "service/traffic/address.h"
#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/wait_until.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ProgramDir;
using testsupport::ReadFile;
using testsupport::SnapshotTotals;
using testsupport::Totals;
using testsupport::TotalsByHost;
using testsupport::TempDir;
using testsupport::WriteFile;


void PutLittle(std::string& out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void PutBig(std::string& out, uint32_t value, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A pcap of UDP packets over Ethernet; counts each packet's IP length per LAN host.
class PcapWriter {
 public:
  PcapWriter() {
    PutLittle(Data, 0xA1B2C3D4, 4);
    PutLittle(Data, 2, 2);
    PutLittle(Data, 4, 2);
    PutLittle(Data, 0, 4);
    PutLittle(Data, 0, 4);
    PutLittle(Data, 65535, 4);
    PutLittle(Data, 1, 4);  // Ethernet
  }
  void Packet(uint32_t source, uint32_t destination, uint16_t payload, uint32_t second) {
    const uint32_t ip_length = 20u + 8u + payload;
    std::string frame("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\x08\x00", 14);
    std::string ip;
    PutBig(ip, 0x4500, 2);
    PutBig(ip, ip_length, 2);
    PutBig(ip, 1, 2);       // identification
    PutBig(ip, 0, 2);       // not a fragment
    PutBig(ip, 0x4011, 2);  // TTL 64, UDP
    PutBig(ip, 0, 2);
    PutBig(ip, source, 4);
    PutBig(ip, destination, 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) {
      sum += static_cast<uint32_t>(static_cast<uint8_t>(ip[i]) << 8 | static_cast<uint8_t>(ip[i + 1]));
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<char>(~sum >> 8);
    ip[11] = static_cast<char>(~sum);
    frame += ip;
    PutBig(frame, 5000, 2);
    PutBig(frame, 6000, 2);
    PutBig(frame, 8u + payload, 2);
    PutBig(frame, 0, 2);
    frame.append(payload, 'x');
    PutLittle(Data, 1700000000 + second, 4);
    PutLittle(Data, 0, 4);
    PutLittle(Data, static_cast<uint32_t>(frame.size()), 4);
    PutLittle(Data, static_cast<uint32_t>(frame.size()), 4);
    Data += frame;
    ++Packets;
    const bool from_lan = (source >> 8) == kLan >> 8;
    const bool to_lan = (destination >> 8) == kLan >> 8;
    if (from_lan && !to_lan) Expected[flowkeeper::IPToStr(source)].Sent += ip_length;
    if (to_lan && !from_lan) Expected[flowkeeper::IPToStr(destination)].Received += ip_length;
  }

  static constexpr uint32_t kLan = 0xC0A83200;  // 192.168.50.0/24
  std::string Data;
  int Packets = 0;
  TotalsByHost Expected;
};

// nfdump's bytes per LAN address: sent (as source) and received (as destination), outside peers only.
TotalsByHost NfdumpTotals(const std::filesystem::path& folder) {
  TotalsByHost totals;
  const auto read = [&](const char* aggregate, const char* format, const char* filter, bool sent) {
    std::istringstream out(testsupport::RunAndRead(
        "/usr/bin/nfdump", {"-R", folder.string(), "-q", "-N", "-A", aggregate, "-o", format, filter}));
    std::string address;
    long long bytes = 0;
    while (out >> address >> bytes) (sent ? totals[address].Sent : totals[address].Received) += bytes;
  };
  read("srcip", "fmt:%sa %byt", "src net 192.168.50.0/24 and not dst net 192.168.50.0/24", true);
  read("dstip", "fmt:%da %byt", "dst net 192.168.50.0/24 and not src net 192.168.50.0/24", false);
  return totals;
}

class SoftflowdRun : public testing::TestWithParam<const char*> {};

TEST_P(SoftflowdRun, TotalsEqualNfdumpAndThePcap) {
  TempDir dir("flowkeeper-softflowd");
  PcapWriter pcap;
  for (uint32_t host = 10; host < 20; ++host) {
    for (uint32_t second = 0; second < 5; ++second) {
      const uint32_t outside = 0xCB007100 + host % 4 + 1;  // 203.0.113.x
      pcap.Packet(PcapWriter::kLan + host, outside, static_cast<uint16_t>(100 + host * 7 + second), second);
      pcap.Packet(outside, PcapWriter::kLan + host, static_cast<uint16_t>(1000 + host * 11), second);
    }
  }
  pcap.Packet(PcapWriter::kLan + 10, PcapWriter::kLan + 11, 900, 1);  // inside the LAN: not counted
  pcap.Packet(0xC6336401, 0xC6336402, 900, 1);                        // outside only: not counted
  WriteFile(dir / "traffic.pcap", pcap.Data);
  std::filesystem::create_directory(dir / "nfcapd");

  const int flow_port = testsupport::FreePort();
  const int nfcapd_port = testsupport::FreePort();
  WriteFile(dir / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" +
                                        std::to_string(testsupport::FreePort()) +
                                        "\nNetwork=192.168.50.0\nMask=255.255.255.0\nTrafficSource=Flow\nFlowPort=" +
                                        std::to_string(flow_port) + "\nFlowExporters=127.0.0.1\n");
  ChildProcess service(ProgramDir() / "flowkeeper", {"--home", dir.Path().string()});
  ChildProcess nfcapd("/usr/bin/nfcapd", {"-b", "127.0.0.1", "-p", std::to_string(nfcapd_port), "-w",
                                          (dir / "nfcapd").string(), "-R", "127.0.0.1/" + std::to_string(flow_port)},
                      dir / "nfcapd.log");
  ASSERT_TRUE(testsupport::WaitForLog(dir / "Flowkeeper.log", "Info: Service started", 1, 5s))
      << ReadFile(dir / "Flowkeeper.log");
  std::this_thread::sleep_for(500ms);  // nfcapd binds its port

  ChildProcess softflowd("/usr/sbin/softflowd",
                         {"-d", "-r", (dir / "traffic.pcap").string(), "-n", "127.0.0.1:" + std::to_string(nfcapd_port),
                          "-v", GetParam(), "-c", (dir / "softflowd.ctl").string(), "-p",
                          (dir / "softflowd.pid").string()},
                         dir / "softflowd.log");
  // Reading a file, softflowd starts when its control socket is first asked something, and
  // exports its flows at the end of the file or, failing that, when told to shut down.
  const std::string control = (dir / "softflowd.ctl").string();
  const std::string all_read = "Packets processed: " + std::to_string(pcap.Packets);
  const bool finished = testsupport::WaitUntil(
      [&] {
        const std::string statistics =
            testsupport::RunAndRead("/usr/sbin/softflowctl", {"-c", control, "statistics"});
        if (statistics.find(all_read) != std::string::npos) {
          testsupport::RunAndRead("/usr/sbin/softflowctl", {"-c", control, "shutdown"});
        }
        return softflowd.Wait(100ms).has_value();
      },
      15s, 200ms);
  ASSERT_TRUE(finished) << "softflowd did not finish";
  std::this_thread::sleep_for(500ms);
  nfcapd.Signal(SIGTERM);
  nfcapd.Wait();
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(), 0);

  const TotalsByHost flowkeeper = SnapshotTotals(dir / "traffic.txt");
  EXPECT_EQ(flowkeeper.size(), 10u) << "softflowd: " << ReadFile(dir / "softflowd.log")
                                     << "\nnfcapd: " << ReadFile(dir / "nfcapd.log")
                                     << "\nflowkeeper: " << ReadFile(dir / "Flowkeeper.log");
  EXPECT_EQ(flowkeeper, pcap.Expected);
  EXPECT_EQ(NfdumpTotals(dir / "nfcapd"), pcap.Expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, SoftflowdRun, testing::Values("5", "9", "10"),
                         [](const auto& row) { return std::string("Version") + row.param; });

}  // namespace
