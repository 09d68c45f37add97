// The collector over loopback: datagrams in, flows and counts out, foreign senders dropped, ports refused.
#include "service/flow/flow_collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "service/flow/flow_fold.h"
#include "service/log.h"
#include "tests/flow/udp_sender.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::vector<uint8_t> ReadDatagram(const std::string& name) {
  std::ifstream in(std::string(FLOWKEEPER_FLOW_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (at most 10 s) until `done` holds for the collector's counters.
template <typename Done>
CollectorTotals WaitFor(const FlowCollector& collector, Done done) {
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
  FlowCollectorTest() { InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log")); }
  ~FlowCollectorTest() override { InstallLog(nullptr); }
  std::string Log() const { return testsupport::ReadFile(Home / "Flowkeeper.log"); }

  testsupport::TempDir Home{"flowkeeper-collector"};
};

TEST_F(FlowCollectorTest, DecodesDatagramsFromAnAllowedExporter) {
  FlowCollector collector(0, {kLoopback});
  collector.Start();
  // Another thread takes flows and reads counters meanwhile, as the tick and the metrics page do.
  std::atomic<bool> stop{false};
  std::atomic<size_t> taken{0};
  std::thread tick([&] {
    std::vector<FlowRecord> flows;
    while (!stop) {
      collector.TakeFlows(flows);
      taken += flows.size();
      collector.Counters().Snapshot();
    }
  });
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-6.39-ipfix-templates.bin"),
                                               ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin"),
                                               ReadDatagram("routeros-6.39-ipfix-data-ipv6.bin"),
                                               ReadDatagram("routeros-netflow-v5.bin"), {0, 10, 0, 1}}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) {
    return t.Exporters.count(kLoopback) != 0 &&
           t.Exporters.at(kLoopback).Datagrams + t.Exporters.at(kLoopback).DroppedDatagrams == 5;
  });
  stop = true;
  tick.join();
  std::vector<FlowRecord> rest;
  collector.TakeFlows(rest);
  ASSERT_EQ(totals.Exporters.count(kLoopback), 1u);
  const ExporterCounts& counts = totals.Exporters.at(kLoopback);
  EXPECT_EQ(counts.Datagrams, 4u);
  EXPECT_EQ(counts.DroppedDatagrams, 1u);
  EXPECT_EQ(counts.Records, 28u + 18u + 30u);
  EXPECT_EQ(counts.Ipv6Bytes, 8225);
  EXPECT_EQ(taken + rest.size(), 28u + 30u);
  collector.Stop();
  EXPECT_NE(Log().find("IPv6 flows are not counted in the host table"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Dropped a flow datagram from 127.0.0.1: IPFIX header is truncated"), std::string::npos) << Log();
}

TEST_F(FlowCollectorTest, DropsAndCountsDatagramsFromOtherAddresses) {
  FlowCollector collector(0, {0x7F000002});
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-netflow-v5.bin")}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) { return t.ForeignDatagrams == 1; });
  EXPECT_EQ(totals.ForeignDatagrams, 1u);
  EXPECT_TRUE(totals.Exporters.empty());
  std::vector<FlowRecord> flows;
  collector.TakeFlows(flows);
  EXPECT_TRUE(flows.empty());
  collector.Stop();
  EXPECT_NE(Log().find("Dropped flow datagrams from 127.0.0.1, which is not in FlowExporters"), std::string::npos);
}

TEST_F(FlowCollectorTest, ATakenPortIsRefusedWithItsReason) {
  FlowCollector first(0, {kLoopback});
  try {
    FlowCollector second(first.Port(), {kLoopback});
    FAIL() << "the port was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot listen on udp port " + std::to_string(first.Port()) + ": Address already in use");
  }
}

TEST_F(FlowCollectorTest, StopsAndStartsAgain) {
  FlowCollector collector(0, {kLoopback});
  collector.Start();
  collector.Stop();
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-netflow-v5.bin")}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) { return !t.Exporters.empty(); });
  EXPECT_EQ(totals.Exporters.at(kLoopback).Records, 30u);
}

}  // namespace
}  // namespace flowkeeper
