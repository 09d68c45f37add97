// The collector over loopback: datagrams in, flows and counts out, foreign senders dropped, ports refused.
#include "service/flow/flow_collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "service/flow/flow_fold.h"
#include "service/flow/flow_decoder.h"
#include "service/log.h"
#include "service/traffic/address.h"
#include "tests/flow/udp_sender.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Reads a fixture file whole, as raw bytes. A file that cannot be opened gives an empty datagram
// rather than an exception, so the problem shows up later as a wrong count.
std::vector<uint8_t> ReadDatagram(const std::string& name) {
  std::ifstream in(std::string(FLOWKEEPER_FLOW_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (at most 10 s) until `done` holds for the collector's counters.
template <typename Done>
CollectorTotals WaitFor(const FlowCollector& collector, Done done) {
  // Polls every 5 ms and returns the last snapshot even when the deadline passes first. A timeout
  // therefore ends in the caller's assertions with the real counts instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  CollectorTotals totals = collector.Counters().Snapshot();
  while (!done(totals) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    totals = collector.Counters().Snapshot();
  }
  return totals;
}

class FlowCollectorTest : public testing::Test {
 protected:
  // Home is a member, so it already exists when this body runs. The destructor body uninstalls the
  // log before Home is destroyed, so the log never outlives its directory.
  FlowCollectorTest() { InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log")); }
  ~FlowCollectorTest() override { InstallLog(nullptr); }
  std::string Log() const { return testsupport::ReadFile(Home / "Flowkeeper.log"); }

  testsupport::TempDir Home{"flowkeeper-collector"};
};

// The totals of a table fed the datagrams straight, as the collector should feed it.
std::vector<LIP> FoldedStraight(const NetworkSet& networks, const std::vector<std::vector<uint8_t>>& datagrams) {
  // Decodes every datagram in order with one decoder, so the templates datagram serves the data
  // after it and the malformed one adds no flows. It then folds and drains once into a fresh table
  // with the same networks.
  FlowDecoder decoder;
  std::vector<FlowRecord> flows;
  for (const std::vector<uint8_t>& datagram : datagrams) decoder.Decode(kLoopback, datagram, flows);
  FlowFold fold(networks);
  fold.Add(flows, SteadyTime{});
  TSniff sniff;
  // Networks and Masks are parallel lists: entry i of each forms one monitored network.
  for (size_t i = 0; i < networks.Networks.size(); ++i) sniff.AddNetwork(IPToStr(networks.Networks[i]), IPToStr(networks.Masks[i]));
  fold.Drain(sniff);
  return sniff.CopyHosts();
}

int64_t SumOfTotals(const std::vector<LIP>& hosts) {
  int64_t sum = 0;
  for (const LIP& host : hosts) sum += host.SendTotal + host.RecvTotal;
  return sum;
}

TEST_F(FlowCollectorTest, DecodesDatagramsFromAnAllowedExporter) {
  TSniff sniff;
  sniff.AddNetwork("10.10.0.0", "255.255.0.0");
  sniff.AddNetwork("192.168.0.0", "255.255.255.0");
  FlowFold fold(sniff.Monitored());
  // Port 0 lets the system choose a free port, which Port() reads back. Binding happens in this
  // constructor, as the taken-port test shows, while Start begins receiving.
  FlowCollector collector(0, {kLoopback}, fold);
  collector.Start();
  // Another thread drains the fold and reads counters meanwhile, as the tick and the metrics page do.
  std::atomic<bool> stop{false};
  std::thread tick([&] {
    while (!stop) {
      sniff.ResetDeltas();
      fold.Drain(sniff);
      sniff.PushAverages();
      collector.Counters().Snapshot();
      fold.Counters();
    }
  });
  // The four-byte datagram carries version 10 but is shorter than an IPFIX header, so it is the
  // one dropped. The templates file comes first so the data files after it can decode.
  const std::vector<std::vector<uint8_t>> datagrams = {
      ReadDatagram("routeros-6.39-ipfix-templates.bin"), ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin"),
      ReadDatagram("routeros-6.39-ipfix-data-ipv6.bin"), ReadDatagram("routeros-netflow-v5.bin"), {0, 10, 0, 1}};
  ASSERT_TRUE(test::SendUdp(collector.Port(), datagrams));
  // Every datagram ends up either decoded or dropped, so a sum of five means the collector has
  // handled all of them.
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) {
    return t.Exporters.count(kLoopback) != 0 &&
           t.Exporters.at(kLoopback).Datagrams + t.Exporters.at(kLoopback).DroppedDatagrams == 5;
  });
  stop = true;
  tick.join();
  // The tick thread may stop before folding the last flows, so one more drain completes the table
  // before it is compared.
  fold.Drain(sniff);
  ASSERT_EQ(totals.Exporters.count(kLoopback), 1u);
  const ExporterCounts& counts = totals.Exporters.at(kLoopback);
  EXPECT_EQ(counts.Datagrams, 4u);
  EXPECT_EQ(counts.DroppedDatagrams, 1u);
  EXPECT_EQ(counts.Records, 28u + 18u + 30u);
  EXPECT_EQ(counts.Ipv6Bytes, 8225);
  const int64_t expected = SumOfTotals(FoldedStraight(sniff.Monitored(), datagrams));
  // Guards the equality below: if the fixtures failed to load, both sides would be zero and still
  // equal.
  EXPECT_GT(expected, 0);
  EXPECT_EQ(SumOfTotals(sniff.CopyHosts()), expected);
  collector.Stop();
  // The fold was built without a device lookup, so it cannot credit IPv6 flows.
  EXPECT_NE(Log().find("IPv6 flows are not counted in the host table"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Dropped a flow datagram from 127.0.0.1: IPFIX header is truncated"), std::string::npos) << Log();
}

TEST_F(FlowCollectorTest, DropsAndCountsDatagramsFromOtherAddresses) {
  FlowFold fold(NetworkSet{{0xC0A80000}, {0xFFFFFF00}, false});
  // 0x7F000002 is not the loopback sender, so the one datagram sent is foreign. It is counted but
  // never decoded, leaving no exporter entry and no hosts.
  FlowCollector collector(0, {0x7F000002}, fold);
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-netflow-v5.bin")}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) { return t.ForeignDatagrams == 1; });
  EXPECT_EQ(totals.ForeignDatagrams, 1u);
  EXPECT_TRUE(totals.Exporters.empty());
  TSniff sniff;
  fold.Drain(sniff);
  EXPECT_EQ(sniff.HostCount(), 0);
  collector.Stop();
  EXPECT_NE(Log().find("Dropped flow datagrams from 127.0.0.1, which is not in FlowExporters"), std::string::npos);
}

TEST_F(FlowCollectorTest, ATakenPortIsRefusedWithItsReason) {
  FlowFold fold{NetworkSet{}};
  FlowCollector first(0, {kLoopback}, fold);
  try {
    // Binding in the constructor means a second collector on the same port throws before Start is
    // ever called. The message carries the port and the system's error text.
    FlowCollector second(first.Port(), {kLoopback}, fold);
    FAIL() << "the port was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot listen on udp port " + std::to_string(first.Port()) + ": Address already in use");
  }
}

TEST_F(FlowCollectorTest, StopsAndStartsAgain) {
  FlowFold fold{NetworkSet{}};
  FlowCollector collector(0, {kLoopback}, fold);
  collector.Start();
  // A restart must receive again. The datagram goes to the port Port() reports after the restart,
  // and all 30 records of the v5 fixture must arrive.
  collector.Stop();
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-netflow-v5.bin")}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) { return !t.Exporters.empty(); });
  EXPECT_EQ(totals.Exporters.at(kLoopback).Records, 30u);
}

}  // namespace
}  // namespace flowkeeper
