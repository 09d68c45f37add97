// The service fed by softflowd replaying generated pcaps (v5, v9, IPFIX) through nfcapd's repeater:
// the service's totals equal nfdump's for the same datagrams and the totals written into the pcap;
// softflowd's own datagrams show no loss, and a datagram held back or skipped is counted as lost.
#include "service/flow/flow_decoder.h"
#include "service/traffic/address.h"
#include "tests/e2e/host_totals.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/wait_until.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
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

// Runs softflowd over `pcap` (written into `dir`), exporting flows of `version` to 127.0.0.1:`port`,
// until it has exported them all and ended; false when it did not end.
bool RunSoftflowd(const TempDir& dir, const PcapWriter& pcap, const char* version, int port) {
  WriteFile(dir / "traffic.pcap", pcap.Data);
  ChildProcess softflowd("/usr/sbin/softflowd",
                         {"-d", "-r", (dir / "traffic.pcap").string(), "-n", "127.0.0.1:" + std::to_string(port),
                          "-v", version, "-c", (dir / "softflowd.ctl").string(), "-p",
                          (dir / "softflowd.pid").string()},
                         dir / "softflowd.log");
  // Reading a file, softflowd starts when its control socket is first asked something, and
  // exports its flows at the end of the file or, failing that, when told to shut down.
  const std::string control = (dir / "softflowd.ctl").string();
  const std::string all_read = "Packets processed: " + std::to_string(pcap.Packets);
  return testsupport::WaitUntil(
      [&] {
        const std::string statistics =
            testsupport::RunAndRead("/usr/sbin/softflowctl", {"-c", control, "statistics"});
        if (statistics.find(all_read) != std::string::npos) {
          testsupport::RunAndRead("/usr/sbin/softflowctl", {"-c", control, "shutdown"});
        }
        return softflowd.Wait(100ms).has_value();
      },
      15s, 200ms);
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

  ASSERT_TRUE(RunSoftflowd(dir, pcap, GetParam(), nfcapd_port)) << "softflowd did not finish";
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
  EXPECT_EQ(ReadFile(dir / "Flowkeeper.log").find("were lost on the way"), std::string::npos)
      << ReadFile(dir / "Flowkeeper.log");
}

// A UDP socket on 127.0.0.1 that keeps every datagram sent to it.
class DatagramSink {
 public:
  DatagramSink() {
    Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Socket < 0 || bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot open a UDP socket on 127.0.0.1");
    }
    Port = ntohs(address.sin_port);
  }
  ~DatagramSink() { close(Socket); }
  DatagramSink(const DatagramSink&) = delete;
  DatagramSink& operator=(const DatagramSink&) = delete;

  // The datagrams received so far, in order.
  std::vector<std::vector<uint8_t>> Take() {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint8_t> buffer(65536);
    ssize_t size = 0;
    while ((size = recv(Socket, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0) {
      datagrams.emplace_back(buffer.begin(), buffer.begin() + size);
    }
    return datagrams;
  }

  int Port = 0;

 private:
  int Socket = -1;
};

// What the decoder counts for datagrams fed in the given order.
struct Decoded {
  uint64_t Records = 0;
  uint64_t Lost = 0;  // records or datagrams
  uint64_t Restarts = 0;
  std::vector<uint64_t> RecordsPerDatagram;
};
Decoded Decode(const std::vector<std::vector<uint8_t>>& datagrams, const std::vector<size_t>& order) {
  flowkeeper::FlowDecoder decoder{common::SystemClock()};
  std::vector<flowkeeper::FlowRecord> flows;
  Decoded decoded;
  for (size_t index : order) {
    const flowkeeper::DatagramResult result = decoder.Decode(0x7F000001, datagrams[index], flows);
    EXPECT_EQ(result.Problem, nullptr) << result.Problem;
    decoded.Records += result.Records;
    decoded.Lost += result.LostRecords + result.LostDatagrams;
    decoded.Restarts += result.SequenceRestarts;
    decoded.RecordsPerDatagram.push_back(result.Records);
  }
  return decoded;
}

struct SequenceCase {
  const char* Version;
  bool CountsDatagrams;  // its sequence numbers count datagrams, not records
};

class SoftflowdSequence : public testing::TestWithParam<SequenceCase> {};

// softflowd numbers its IPFIX messages by the records sent up to and including them, its v9 ones
// by datagrams and its v5 ones by the records sent before: its datagrams in order show no loss; one
// held back or skipped does.
TEST_P(SoftflowdSequence, LossesAreCountedOnlyWhenDatagramsAreMissing) {
  TempDir dir("flowkeeper-softflowd-sequence");
  PcapWriter pcap;
  for (uint32_t host = 1; host <= 200; ++host) {
    const uint32_t outside = 0xCB007100 + host;  // 203.0.113.x
    pcap.Packet(PcapWriter::kLan + host, outside, static_cast<uint16_t>(100 + host), 0);
    pcap.Packet(outside, PcapWriter::kLan + host, static_cast<uint16_t>(1000 + host), 1);
  }
  DatagramSink sink;
  ASSERT_TRUE(RunSoftflowd(dir, pcap, GetParam().Version, sink.Port)) << "softflowd did not finish";
  std::this_thread::sleep_for(200ms);
  const std::vector<std::vector<uint8_t>> datagrams = sink.Take();
  ASSERT_GE(datagrams.size(), 4u) << ReadFile(dir / "softflowd.log");

  std::vector<size_t> in_order(datagrams.size());
  for (size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  const Decoded all = Decode(datagrams, in_order);
  EXPECT_EQ(all.Records, 400u);
  EXPECT_EQ(all.Lost, 0u);
  EXPECT_EQ(all.Restarts, 0u);

  // The first datagram carries the templates; one in the middle goes missing or comes late.
  const size_t middle = datagrams.size() / 2;
  const uint64_t missing = GetParam().CountsDatagrams ? 1 : all.RecordsPerDatagram[middle];
  std::vector<size_t> skipped = in_order;
  skipped.erase(skipped.begin() + static_cast<std::ptrdiff_t>(middle));
  const Decoded without = Decode(datagrams, skipped);
  EXPECT_EQ(without.Lost, missing);
  EXPECT_EQ(without.Restarts, 0u);

  std::vector<size_t> swapped = in_order;
  std::swap(swapped[middle], swapped[middle + 1]);
  const Decoded late = Decode(datagrams, swapped);
  EXPECT_EQ(late.Records, 400u);
  EXPECT_EQ(late.Lost, missing);
  EXPECT_EQ(late.Restarts, 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, SoftflowdSequence,
                         testing::Values(SequenceCase{"5", false}, SequenceCase{"9", true}, SequenceCase{"10", false}),
                         [](const auto& row) { return std::string("Version") + row.param.Version; });

INSTANTIATE_TEST_SUITE_P(Versions, SoftflowdRun, testing::Values("5", "9", "10"),
                         [](const auto& row) { return std::string("Version") + row.param; });

}  // namespace
