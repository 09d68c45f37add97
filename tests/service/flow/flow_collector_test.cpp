// The collector over loopback: datagrams in, flows and counts out, foreign senders dropped, ports refused.
#include "service/flow/flow_collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "service/flow/flow_decoder.h"
#include "service/flow/flow_fold.h"
#include "service/flow/flow_observer.h"
#include "service/log.h"
#include "service/traffic/address.h"
#include "tests/service/flow/datagram_builder.h"
#include "tests/service/flow/udp_sender.h"
#include "tests/support/log_lines.h"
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

// The totals of a table fed the datagrams straight, as the collector should feed it.
std::vector<LIP> FoldedStraight(const NetworkSet& networks, const std::vector<std::vector<uint8_t>>& datagrams) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  for (const std::vector<uint8_t>& datagram : datagrams) decoder.Decode(kLoopback, datagram, flows);
  FlowFold fold(networks);
  fold.Add(flows, SteadyTime{});
  TSniff sniff;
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
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock());
  collector.Start();
  // Another thread drains the fold and reads counters meanwhile, as the tick and the metrics page do.
  std::atomic<bool> stop{false};
  std::thread tick([&] {
    while (!stop) {
      sniff.ResetDeltas();
      fold.Drain(sniff);
      sniff.PushAverages();
      collector.Counters().Snapshot();
      collector.Arrivals().Snapshot();
      fold.Counters();
    }
  });
  const std::vector<std::vector<uint8_t>> datagrams = {
      ReadDatagram("routeros-6.39-ipfix-templates.bin"), ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin"),
      ReadDatagram("routeros-6.39-ipfix-data-ipv6.bin"), ReadDatagram("routeros-netflow-v5.bin"), {0, 10, 0, 1}};
  ASSERT_TRUE(test::SendUdp(collector.Port(), datagrams));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) {
    return t.Exporters.count(kLoopback) != 0 &&
           t.Exporters.at(kLoopback).Datagrams + t.Exporters.at(kLoopback).DroppedDatagrams == 5;
  });
  stop = true;
  tick.join();
  fold.Drain(sniff);
  ASSERT_EQ(totals.Exporters.count(kLoopback), 1u);
  const ExporterCounts& counts = totals.Exporters.at(kLoopback);
  EXPECT_EQ(counts.Datagrams, 4u);
  EXPECT_EQ(counts.DroppedDatagrams, 1u);
  EXPECT_EQ(counts.Records, 28u + 18u + 30u);
  EXPECT_EQ(counts.Ipv6Bytes, 8225);
  // The status page's record: the exporter heard, no foreign sender.
  const ArrivalTimes arrivals = collector.Arrivals().Snapshot();
  ASSERT_EQ(arrivals.Exporters.size(), 1u);
  EXPECT_TRUE(arrivals.Exporters[0].Last.has_value());
  EXPECT_TRUE(arrivals.Foreign.empty());
  const int64_t expected = SumOfTotals(FoldedStraight(sniff.Monitored(), datagrams));
  EXPECT_GT(expected, 0);
  EXPECT_EQ(SumOfTotals(sniff.CopyHosts()), expected);
  collector.Stop();
  EXPECT_NE(Log().find("IPv6 flows are not counted in the host table"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Dropped a flow datagram from 127.0.0.1: IPFIX header is truncated"), std::string::npos) << Log();
}

// An IPFIX message of domain 1 with one flow of 1 000 bytes whose samplingInterval is written little-endian,
// as RouterOS writes it; the template comes along when `with_template`.
std::vector<uint8_t> RouterOsSampled(uint32_t sequence, uint32_t interval, bool with_template) {
  using test::Put;
  test::Bytes record;
  Put(Put(Put(record, 0x0A0A0001, 4), 0xCB007109, 4), 1000, 4);
  for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<uint8_t>(interval >> shift));
  const test::Bytes data = test::Set(256, record);
  if (!with_template) return test::Ipfix(sequence, 1, data);
  return test::Ipfix(sequence, 1,
                     test::Join({test::Set(2, test::TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}, {34, 4}})), data}));
}

TEST_F(FlowCollectorTest, TheSamplingInForceIsShownAndEachChangeLoggedOnce) {
  TSniff sniff;
  sniff.AddNetwork("10.10.0.0", "255.255.0.0");
  FlowFold fold(sniff.Monitored());
  common::ManualClock clock(46000);
  FlowCollector collector(0, {kLoopback}, fold, clock);
  collector.Start();
  std::atomic<bool> stop{false};
  std::thread pages([&] {
    while (!stop) collector.Sampling().Snapshot();
  });
  const auto sent = [&collector](uint64_t datagrams) {
    WaitFor(collector, [datagrams](const CollectorTotals& t) {
      return t.Exporters.count(kLoopback) != 0 && t.Exporters.at(kLoopback).Datagrams == datagrams;
    });
  };
  ASSERT_TRUE(test::SendUdp(collector.Port(), {RouterOsSampled(0, 100, true), RouterOsSampled(1, 100, false)}));
  sent(2);
  const std::map<uint32_t, ExporterSampling> first = collector.Sampling().Snapshot();
  clock.Advance(std::chrono::seconds(61));
  ASSERT_TRUE(test::SendUdp(collector.Port(), {RouterOsSampled(2, 10, false), RouterOsSampled(3, 10, false)}));
  sent(4);
  stop = true;
  pages.join();
  collector.Stop();

  ASSERT_EQ(first.count(kLoopback), 1u);
  EXPECT_EQ(first.at(kLoopback).Interval, 100);
  EXPECT_EQ(first.at(kLoopback).From, SamplingSource::Record);
  EXPECT_EQ(collector.Sampling().Snapshot().at(kLoopback).Interval, 10);
  fold.Drain(sniff);
  EXPECT_EQ(SumOfTotals(sniff.CopyHosts()), 2 * 100'000 + 2 * 10'000);
  const std::string log = Log();
  EXPECT_EQ(testsupport::Count(log, "Flow exporter 127.0.0.1 writes its sampling interval little-endian"), 1) << log;
  EXPECT_EQ(testsupport::Count(log, "Flow exporter 127.0.0.1 samples 1 in 100 packets (from its records)"), 1) << log;
  EXPECT_EQ(testsupport::Count(log, "Flow exporter 127.0.0.1 samples 1 in 10 packets (from its records)"), 1) << log;
}

TEST_F(FlowCollectorTest, AStatedIntervalWinsAndIsLoggedAtTheStart) {
  TSniff sniff;
  sniff.AddNetwork("10.10.0.0", "255.255.0.0");
  FlowFold fold(sniff.Monitored());
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock());
  collector.StateSampling({{kLoopback, 7}});
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {RouterOsSampled(0, 100, true)}));
  WaitFor(collector, [](const CollectorTotals& t) { return t.Exporters.count(kLoopback) != 0; });
  collector.Stop();
  fold.Drain(sniff);
  EXPECT_EQ(SumOfTotals(sniff.CopyHosts()), 7'000);
  EXPECT_EQ(collector.Sampling().Snapshot().at(kLoopback).From, SamplingSource::Setting);
  const std::string log = Log();
  EXPECT_NE(log.find("Flow exporter 127.0.0.1 samples 1 in 7 packets, as FlowSampling states"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("little-endian"), std::string::npos) << "a stated interval leaves nothing to guess: " << log;
}

TEST_F(FlowCollectorTest, DropsAndCountsDatagramsFromOtherAddresses) {
  FlowFold fold(NetworkSet{{0xC0A80000}, {0xFFFFFF00}, false});
  FlowCollector collector(0, {0x7F000002}, fold, common::SystemClock());
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-netflow-v5.bin")}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) { return t.ForeignDatagrams == 1; });
  EXPECT_EQ(totals.ForeignDatagrams, 1u);
  EXPECT_TRUE(totals.Exporters.empty());
  // Heard, and named: the configured exporter never sent.
  const ArrivalTimes arrivals = collector.Arrivals().Snapshot();
  ASSERT_EQ(arrivals.Foreign.size(), 1u);
  EXPECT_EQ(arrivals.Foreign[0].Address, 0x7F000001u);
  EXPECT_FALSE(arrivals.Exporters.at(0).Last.has_value());
  TSniff sniff;
  fold.Drain(sniff);
  EXPECT_EQ(sniff.HostCount(), 0);
  collector.Stop();
  EXPECT_NE(Log().find("Dropped flow datagrams from 127.0.0.1, which is not in FlowExporters"), std::string::npos);
}

// Two routers on one socket, counting the same private range: each datagram goes to the fold of the
// router whose exporter sent it, so neither table holds the other's bytes; a third sender is foreign.
TEST_F(FlowCollectorTest, HandsEachExportersDatagramsToItsOwnFold) {
  static constexpr uint32_t kSecond = 0x7F000002;
  static constexpr uint32_t kStranger = 0x7F000003;
  TSniff first;
  TSniff second;
  for (TSniff* sniff : {&first, &second}) {
    sniff->AddNetwork("10.10.0.0", "255.255.0.0");
    sniff->AddNetwork("192.168.0.0", "255.255.255.0");
  }
  FlowFold first_fold(first.Monitored());
  FlowFold second_fold(second.Monitored());
  FlowCollector collector(0, {{{kLoopback}, &first_fold}, {{kSecond}, &second_fold}}, common::SystemClock());
  collector.Start();
  const std::vector<std::vector<uint8_t>> ipfix = {ReadDatagram("routeros-6.39-ipfix-templates.bin"),
                                                   ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin")};
  const std::vector<std::vector<uint8_t>> netflow = {ReadDatagram("routeros-netflow-v5.bin")};
  ASSERT_TRUE(test::SendUdp(collector.Port(), ipfix, kLoopback));
  ASSERT_TRUE(test::SendUdp(collector.Port(), netflow, kSecond));
  ASSERT_TRUE(test::SendUdp(collector.Port(), netflow, kStranger));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) {
    return t.ForeignDatagrams == 1 && t.Exporters.count(kLoopback) != 0 && t.Exporters.count(kSecond) != 0 &&
           t.Exporters.at(kLoopback).Datagrams == 2 && t.Exporters.at(kSecond).Datagrams == 1;
  });
  collector.Stop();
  EXPECT_EQ(totals.ForeignDatagrams, 1u);
  first_fold.Drain(first);
  second_fold.Drain(second);
  const int64_t from_first = SumOfTotals(FoldedStraight(first.Monitored(), ipfix));
  const int64_t from_second = SumOfTotals(FoldedStraight(second.Monitored(), netflow));
  ASSERT_GT(from_first, 0);
  ASSERT_GT(from_second, 0);
  ASSERT_NE(from_first, from_second);
  EXPECT_EQ(SumOfTotals(first.CopyHosts()), from_first);
  EXPECT_EQ(SumOfTotals(second.CopyHosts()), from_second);
  // Both exporters are configured and heard; the stranger is named among the foreign senders.
  const ArrivalTimes arrivals = collector.Arrivals().Snapshot();
  ASSERT_EQ(arrivals.Exporters.size(), 2u);
  EXPECT_TRUE(arrivals.Exporters[0].Last.has_value());
  EXPECT_TRUE(arrivals.Exporters[1].Last.has_value());
  ASSERT_EQ(arrivals.Foreign.size(), 1u);
  EXPECT_EQ(arrivals.Foreign[0].Address, kStranger);
}

TEST_F(FlowCollectorTest, ATakenPortIsRefusedWithItsReason) {
  FlowFold fold{NetworkSet{}};
  FlowCollector first(0, {kLoopback}, fold, common::SystemClock());
  try {
    FlowCollector second(first.Port(), {kLoopback}, fold, common::SystemClock());
    FAIL() << "the port was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot listen on udp port " + std::to_string(first.Port()) + " (FlowPort): Address already in use");
  }
}

// Forged datagrams from the router's address: 20 observation domains, 300 template IDs and a
// sequence number far ahead; then the router's own datagrams are all decoded, nothing counted lost.
TEST_F(FlowCollectorTest, ForgedDomainsTemplatesAndSequenceJumpsDoNotLockOutTheRouter) {
  using test::Bytes;
  const auto template_set = [](uint16_t id) { return test::Set(2, test::TemplateRecord(id, {{8, 4}, {12, 4}, {1, 4}})); };
  std::vector<Bytes> datagrams;
  for (uint32_t domain = 100; domain < 120; ++domain) datagrams.push_back(test::Ipfix(0, domain, template_set(256)));
  Bytes many;
  for (uint16_t id = 1000; id < 1300; ++id) many = test::Join({many, template_set(id)});
  datagrams.push_back(test::Ipfix(0, 5, many));
  Bytes router_templates = ReadDatagram("routeros-6.39-ipfix-templates.bin");
  const Bytes router_ipv4 = ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin");
  // The capture's template datagram, numbered as sent right before the data datagram.
  std::copy(router_ipv4.begin() + 8, router_ipv4.begin() + 12, router_templates.begin() + 8);
  datagrams.push_back(test::Ipfix(0x0F60 + 5000000, 0, template_set(256)));
  datagrams.push_back(router_templates);
  datagrams.push_back(router_ipv4);
  datagrams.push_back(ReadDatagram("routeros-6.39-ipfix-data-ipv6.bin"));

  FlowFold fold{NetworkSet{}};
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock());
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), datagrams));
  const CollectorTotals totals = WaitFor(collector, [&](const CollectorTotals& t) {
    return t.Exporters.count(kLoopback) != 0 && t.Exporters.at(kLoopback).Datagrams == datagrams.size();
  });
  collector.Stop();
  ASSERT_EQ(totals.Exporters.count(kLoopback), 1u);
  const ExporterCounts& counts = totals.Exporters.at(kLoopback);
  EXPECT_EQ(counts.Datagrams, datagrams.size());
  EXPECT_EQ(counts.Records, 28u + 18u);
  EXPECT_EQ(counts.SetsWithoutTemplate, 0u);
  EXPECT_EQ(counts.LostRecords, 0u);
  EXPECT_EQ(counts.SequenceRestarts, 1u);
  EXPECT_EQ(counts.EvictedDomains, 6u);
  EXPECT_GE(counts.EvictedTemplates, 15u + 300u - ExporterTable::kMaxTemplatesPerExporter);
  EXPECT_NE(Log().find("Flow exporter 127.0.0.1 restarted"), std::string::npos) << Log();
}

TEST_F(FlowCollectorTest, CountsTheDatagramsTheKernelDrops) {
  FlowFold fold{NetworkSet{}};
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock(), 4096);
  // Not reading yet: the burst overflows the small buffer.
  const std::vector<std::vector<uint8_t>> burst(200, ReadDatagram("routeros-netflow-v5.bin"));
  ASSERT_TRUE(test::SendUdp(collector.Port(), burst));
  collector.Start();
  // The kernel tells its drop count with the next datagram it queues.
  uint64_t sent = burst.size();
  CollectorTotals totals;
  const auto accounted = [&] {
    const auto counts = totals.Exporters.find(kLoopback);
    return counts != totals.Exporters.end() && totals.KernelDroppedDatagrams > 0 &&
           counts->second.Datagrams + totals.KernelDroppedDatagrams == sent;
  };
  const auto taken = [](const CollectorTotals& t) {
    const auto counts = t.Exporters.find(kLoopback);
    return counts == t.Exporters.end() ? uint64_t{0} : counts->second.Datagrams;
  };
  for (int round = 0; round < 200 && !accounted(); ++round) {
    const uint64_t before = taken(collector.Counters().Snapshot());
    ASSERT_TRUE(test::SendUdp(collector.Port(), {burst.front()}));
    ++sent;
    // Either the burst's rest or this datagram is taken next.
    totals = WaitFor(collector, [&](const CollectorTotals& t) { return taken(t) > before; });
  }
  collector.Stop();
  EXPECT_TRUE(accounted()) << "sent " << sent << ", kernel dropped " << totals.KernelDroppedDatagrams;
  EXPECT_NE(Log().find("flow datagrams were dropped by the kernel"), std::string::npos) << Log();
}

TEST_F(FlowCollectorTest, SaysWhenTheKernelGrantsASmallerBuffer) {
  const std::string limit = testsupport::ReadFile("/proc/sys/net/core/rmem_max");
  const long long asked = std::stoll(limit) + (1 << 20);
  ASSERT_LT(asked, std::numeric_limits<int>::max());
  FlowFold fold{NetworkSet{}};
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock(), static_cast<int>(asked));
  collector.Start();
  collector.Stop();
  EXPECT_NE(Log().find("less than the " + std::to_string(asked / 1024) + " KiB asked"), std::string::npos) << Log();
  EXPECT_NE(Log().find("sysctl -w net.core.rmem_max=" + std::to_string(asked)), std::string::npos) << Log();
}

TEST_F(FlowCollectorTest, StopsAndStartsAgain) {
  FlowFold fold{NetworkSet{}};
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock());
  collector.Start();
  collector.Stop();
  collector.Start();
  ASSERT_TRUE(test::SendUdp(collector.Port(), {ReadDatagram("routeros-netflow-v5.bin")}));
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) { return !t.Exporters.empty(); });
  EXPECT_EQ(totals.Exporters.at(kLoopback).Records, 30u);
}

// The bytes waiting in the receive queue of the UDP socket bound to `port` (from /proc/net/udp); 0 when none is.
size_t QueuedBytes(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (local.size() < 5 || std::stoul(local.substr(local.size() - 4), nullptr, 16) != port) continue;
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return 0;
}

// Holds up the first batch of credited flows until released, as a slow fold or peers' tick would.
class HeldObserver : public FlowObserver {
 public:
  void Credited(std::span<const CreditedFlow>) override {
    std::unique_lock<std::mutex> lock(Mutex);
    Released.wait(lock, [this] { return Free; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Free = true;
    }
    Released.notify_all();
  }

 private:
  std::mutex Mutex;
  std::condition_variable Released;
  bool Free = false;
};

TEST_F(FlowCollectorTest, KeepsReadingTheSocketWhileTheFoldIsHeldUp) {
  TSniff sniff;
  sniff.AddNetwork("10.10.0.0", "255.255.0.0");
  HeldObserver observer;
  FlowFold fold(sniff.Monitored(), nullptr, &observer);
  // A socket buffer of a couple of hundred datagrams: far fewer than arrive while the fold waits.
  FlowCollector collector(0, {kLoopback}, fold, common::SystemClock(), 256 * 1024);
  collector.Start();
  constexpr uint32_t kDatagrams = 2000;
  constexpr uint32_t kBurst = 20;
  bool drained = true;
  for (uint32_t sent = 0; sent < kDatagrams; sent += kBurst) {
    std::vector<std::vector<uint8_t>> burst;
    for (uint32_t i = sent; i < sent + kBurst; ++i) burst.push_back(RouterOsSampled(i, 1, i == 0));
    ASSERT_TRUE(test::SendUdp(collector.Port(), burst));
    // The next burst once this one has been read, however busy the machine: a burst fits the buffer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (drained && QueuedBytes(collector.Port()) != 0) {
      drained = std::chrono::steady_clock::now() < deadline;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_TRUE(drained) << "the collector stopped reading its socket";
  observer.Release();
  const CollectorTotals totals = WaitFor(collector, [](const CollectorTotals& t) {
    return t.Exporters.count(kLoopback) != 0 && t.Exporters.at(kLoopback).Records == kDatagrams;
  });
  collector.Stop();
  ASSERT_EQ(totals.Exporters.count(kLoopback), 1u);
  EXPECT_EQ(totals.Exporters.at(kLoopback).Records, kDatagrams);
  EXPECT_EQ(totals.KernelDroppedDatagrams, 0u);
  fold.Drain(sniff);
  EXPECT_EQ(SumOfTotals(sniff.CopyHosts()), int64_t{1000} * kDatagrams);
}

}  // namespace
}  // namespace flowkeeper
