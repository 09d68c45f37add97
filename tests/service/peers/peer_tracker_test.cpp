// The peer tracker: flows credited to hosts become their peers and services, over 100 s and today.
#include "service/peers/peer_tracker.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kHost = 0xC0A8140F;   // 192.168.20.15
constexpr uint32_t kOther = 0xC0A81410;  // 192.168.20.16
constexpr uint32_t kDns = 0x08080808;
constexpr uint32_t kWeb = 0x5DB8D822;
constexpr double kMonday = 46371.25;     // a local date at 06:00
const WallTime kStart = WallTime(std::chrono::seconds(1796983200));

CreditedFlow Sent(uint32_t host, uint32_t remote, uint8_t protocol, uint16_t local, uint16_t remote_port, int64_t bytes) {
  return {host, true, false, remote, {}, protocol, local, remote_port, bytes};
}
CreditedFlow Received(uint32_t host, uint32_t remote, uint8_t protocol, uint16_t local, uint16_t remote_port,
                      int64_t bytes) {
  return {host, false, false, remote, {}, protocol, local, remote_port, bytes};
}

struct Line {
  double Sent;
  double Received;
  double Error;
  bool operator==(const Line&) const = default;
};
template <typename Key>
Line LineOf(const PeerFigures<Key>& figures) {
  return {figures.Sent, figures.Received, figures.Error};
}

struct CreditCase {
  const char* name;
  std::vector<CreditedFlow> Flows;
  std::vector<std::pair<Ipv6Address, Line>> Peers;      // of kHost, today, in order
  std::vector<std::pair<ServiceKey, Line>> Services;    // likewise
};

const Ipv6Address kV6Peer = {0x2a, 0x00, 0x14, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x0e};

std::vector<CreditCase> CreditCases() {
  return {
      {"BothDirectionsOfAPeerAddUp",
       {Sent(kHost, kWeb, 6, 51000, 443, 100), Received(kHost, kWeb, 6, 51000, 443, 300),
        Received(kHost, kDns, 17, 40000, 53, 50)},
       {{MappedIpv4(kWeb), {100, 300, 0}}, {MappedIpv4(kDns), {0, 50, 0}}},
       {{{6, 443}, {100, 300, 0}}, {{17, 53}, {0, 50, 0}}}},
      {"AnInboundServiceIsNamedByTheHostsPort",
       {Received(kHost, kWeb, 6, 22, 60000, 5000), Sent(kHost, kWeb, 6, 22, 60000, 7000)},
       {{MappedIpv4(kWeb), {7000, 5000, 0}}},
       {{{6, 22}, {7000, 5000, 0}}}},
      {"FlowsWithoutPortsKeepPortZero",
       {Sent(kHost, kDns, 1, 0, 0, 84)},
       {{MappedIpv4(kDns), {84, 0, 0}}},
       {{{1, 0}, {84, 0, 0}}}},
      {"AnIpv6PeerIsItsOwnPeer",
       {CreditedFlow{kHost, false, true, 0, kV6Peer, 17, 50000, 443, 9000}, Received(kHost, kWeb, 17, 50000, 443, 10)},
       {{kV6Peer, {0, 9000, 0}}, {MappedIpv4(kWeb), {0, 10, 0}}},
       {{{17, 443}, {0, 9010, 0}}}},
      {"AnotherHostsFlowsStayTheirs",
       {Sent(kOther, kWeb, 6, 51000, 443, 1000), Sent(kHost, kDns, 17, 40000, 53, 1)},
       {{MappedIpv4(kDns), {1, 0, 0}}},
       {{{17, 53}, {1, 0, 0}}}},
  };
}

class PeerTrackerCredit : public testing::TestWithParam<CreditCase> {};

TEST_P(PeerTrackerCredit, ListsTheHostsPeersAndServicesLargestFirst) {
  const CreditCase& credit = GetParam();
  PeerTracker tracker(kStart, kMonday);
  tracker.Credited(credit.Flows);
  for (const PeerWindow window : {PeerWindow::Today, PeerWindow::Recent}) {
    const PeerReport report = tracker.Report(kHost, window);
    ASSERT_TRUE(report.Seen);
    ASSERT_EQ(report.Peers.size(), credit.Peers.size());
    for (std::size_t at = 0; at < credit.Peers.size(); ++at) {
      EXPECT_EQ(report.Peers[at].Item, credit.Peers[at].first) << at;
      EXPECT_EQ(LineOf(report.Peers[at]), credit.Peers[at].second) << at;
    }
    ASSERT_EQ(report.Services.size(), credit.Services.size());
    for (std::size_t at = 0; at < credit.Services.size(); ++at) {
      EXPECT_EQ(report.Services[at].Item, credit.Services[at].first) << at;
      EXPECT_EQ(LineOf(report.Services[at]), credit.Services[at].second) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, PeerTrackerCredit, testing::ValuesIn(CreditCases()), testsupport::CaseName());

// A burst leaves the last 100 s when the slice it came in leaves: 100 s after the slice began, whether
// it came in the slice's first second or its last.
struct BurstCase {
  const char* name;
  std::chrono::seconds Burst;  // after kStart, the start of a slice
};

class PeerTrackerBurst : public testing::TestWithParam<BurstCase> {};

TEST_P(PeerTrackerBurst, StaysUntilItsSliceLeavesTheWindow) {
  const std::chrono::seconds burst = GetParam().Burst;
  PeerTracker tracker(kStart - 1000s, kMonday);
  tracker.Tick(kStart + burst, kMonday);
  const std::vector<CreditedFlow> flows = {Sent(kHost, kWeb, 6, 51000, 443, 1000000)};
  tracker.Credited(flows);

  tracker.Tick(kStart + 99s, kMonday);
  const PeerReport held = tracker.Report(kHost, PeerWindow::Recent);
  EXPECT_EQ(held.From, kStart);
  EXPECT_EQ(held.To, kStart + 100s);
  ASSERT_EQ(held.Peers.size(), 1u);
  EXPECT_EQ(LineOf(held.Peers[0]), (Line{1000000, 0, 0}));

  tracker.Tick(kStart + 100s, kMonday);
  const PeerReport gone = tracker.Report(kHost, PeerWindow::Recent);
  EXPECT_EQ(gone.From, kStart + 10s);
  EXPECT_EQ(gone.To, kStart + 101s);
  EXPECT_TRUE(gone.Seen);
  EXPECT_TRUE(gone.Peers.empty());
  EXPECT_TRUE(gone.Services.empty());
  EXPECT_EQ(tracker.Report(kHost, PeerWindow::Today).Peers.at(0).Sent, 1000000);
}

INSTANTIATE_TEST_SUITE_P(Bursts, PeerTrackerBurst,
                         testing::Values(BurstCase{"FirstSecondOfASlice", 0s}, BurstCase{"LastSecondOfASlice", 9s}),
                         testsupport::CaseName());

// Steady traffic, 1000 bytes a second to one peer and 10 to another: at every second the window holds
// exactly the bytes of the seconds its From and To cover, 91 to 100 of them.
TEST(PeerTrackerWindows, SteadyTrafficGivesTheBytesOfTheCoveredSeconds) {
  PeerTracker tracker(kStart, kMonday);
  const std::vector<CreditedFlow> second = {Received(kHost, kWeb, 6, 51000, 443, 1000),
                                            Sent(kHost, kDns, 17, 40000, 53, 10)};
  for (int at = 0; at < 300; ++at) {
    tracker.Tick(kStart + std::chrono::seconds(at), kMonday);
    tracker.Credited(second);
    const PeerReport report = tracker.Report(kHost, PeerWindow::Recent);
    const auto covered = std::chrono::duration_cast<std::chrono::seconds>(report.To - report.From).count();
    SCOPED_TRACE(at);
    EXPECT_EQ(covered, std::min(at + 1, 91 + at % 10));
    ASSERT_EQ(report.Peers.size(), 2u);
    EXPECT_EQ(LineOf(report.Peers[0]), (Line{0, 1000.0 * static_cast<double>(covered), 0}));
    EXPECT_EQ(LineOf(report.Peers[1]), (Line{10.0 * static_cast<double>(covered), 0, 0}));
  }
}

// A host busy for 100 s, quiet for 50 s, then sending again: the window holds its last 40 busy seconds
// and the new flow, nothing of the seconds that left it.
TEST(PeerTrackerWindows, AQuietSpellLeavesOnlyTheSecondsStillInTheWindow) {
  PeerTracker tracker(kStart, kMonday);
  const std::vector<CreditedFlow> second = {Received(kHost, kWeb, 6, 51000, 443, 1000)};
  for (int at = 0; at < 100; ++at) {
    tracker.Tick(kStart + std::chrono::seconds(at), kMonday);
    tracker.Credited(second);
  }
  tracker.Tick(kStart + 150s, kMonday);
  const std::vector<CreditedFlow> again = {Received(kHost, kDns, 17, 40000, 53, 7)};
  tracker.Credited(again);
  const PeerReport report = tracker.Report(kHost, PeerWindow::Recent);
  EXPECT_EQ(report.From, kStart + 60s);
  ASSERT_EQ(report.Peers.size(), 2u);
  EXPECT_EQ(LineOf(report.Peers[0]), (Line{0, 40000, 0}));
  EXPECT_EQ(LineOf(report.Peers[1]), (Line{0, 7, 0}));
}

TEST(PeerTrackerWindows, TodayKeepsUntilMidnight) {
  constexpr double kLate = 46371.0 + 23.0 / 24;  // 23:00 local
  const auto local = [](std::chrono::seconds after) { return kLate + static_cast<double>(after.count()) / 86400; };
  PeerTracker tracker(kStart, kLate);
  const std::vector<CreditedFlow> flows = {Sent(kHost, kWeb, 6, 51000, 443, 1000000)};
  tracker.Credited(flows);
  tracker.Tick(kStart + 100s, local(100s));
  const PeerReport today = tracker.Report(kHost, PeerWindow::Today);
  EXPECT_EQ(today.Peers.at(0).Sent, 1000000);
  EXPECT_EQ(today.From, kStart);  // counting began when the tracker did, after midnight
  EXPECT_EQ(today.To, kStart + 100s);

  // Ten seconds before midnight, then ten after: today starts again, empty, at midnight; the last
  // 100 s keep their bytes.
  tracker.Tick(kStart + 3590s, local(3590s));
  tracker.Credited(flows);
  tracker.Tick(kStart + 3610s, local(3610s));
  const PeerReport tomorrow = tracker.Report(kHost, PeerWindow::Today);
  EXPECT_TRUE(tomorrow.Seen);
  EXPECT_TRUE(tomorrow.Peers.empty());
  EXPECT_EQ(tomorrow.From, kStart + 3600s);
  EXPECT_EQ(tomorrow.To, kStart + 3610s);
  EXPECT_EQ(tracker.Report(kHost, PeerWindow::Recent).Peers.at(0).Sent, 1000000);
}

TEST(PeerTrackerWindows, ANewDayForgetsHostsWithNothingRecent) {
  PeerTracker tracker(kStart, kMonday);
  const std::vector<CreditedFlow> flows = {Sent(kHost, kWeb, 6, 51000, 443, 1000)};
  tracker.Credited(flows);
  tracker.Tick(kStart + 1h, kMonday + 1.0 / 24);
  EXPECT_EQ(tracker.TrackedHosts(), 1u);
  // kOther, seen after kHost, is still in the last 100 s when the day turns: it stays, found where it now lies.
  const auto local = [](std::chrono::seconds since_start) { return kMonday + static_cast<double>(since_start.count()) / 86400; };
  tracker.Tick(kStart + 18h - 30s, local(18h - 30s));  // 30 s before midnight
  const std::vector<CreditedFlow> recent = {Received(kOther, kDns, 17, 40000, 53, 70)};
  tracker.Credited(recent);
  tracker.Tick(kStart + 18h + 30s, local(18h + 30s));
  EXPECT_EQ(tracker.TrackedHosts(), 1u);
  EXPECT_FALSE(tracker.Report(kHost, PeerWindow::Today).Seen);
  tracker.Credited(recent);
  const PeerReport other = tracker.Report(kOther, PeerWindow::Recent);
  ASSERT_EQ(other.Peers.size(), 1u);
  EXPECT_EQ(other.Peers[0].Item, MappedIpv4(kDns));
  EXPECT_EQ(other.Peers[0].Received, 140);
  EXPECT_EQ(tracker.Report(kOther, PeerWindow::Today).Peers.at(0).Received, 70);
}

// A host beyond the cap is told apart from a quiet one: it says why its peers are not kept.
TEST(PeerTrackerLimits, CountsTheFlowsOfHostsBeyondTheCap) {
  PeerTracker tracker(kStart, kMonday, 2);
  EXPECT_EQ(tracker.Report(kHost + 3, PeerWindow::Today).NotTracked, "");
  std::vector<CreditedFlow> flows;
  for (uint32_t host = 1; host <= 4; ++host) {
    flows.push_back(Sent(kHost + host, kWeb, 6, 51000, 443, 10));
    flows.push_back(Received(kHost + host, kWeb, 6, 51000, 443, 10));
  }
  tracker.Credited(flows);
  EXPECT_EQ(tracker.TrackedHosts(), 2u);
  EXPECT_EQ(tracker.Untracked(), 4u);
  const PeerReport tracked = tracker.Report(kHost + 2, PeerWindow::Today);
  EXPECT_TRUE(tracked.Seen);
  EXPECT_EQ(tracked.NotTracked, "");
  for (const PeerWindow window : {PeerWindow::Today, PeerWindow::Recent}) {
    const PeerReport beyond = tracker.Report(kHost + 3, window);
    EXPECT_FALSE(beyond.Seen);
    EXPECT_EQ(beyond.NotTracked,
              "the service keeps the peers of at most 2 hosts, and as many were seen before this one today");
  }
}

// The collector thread credits while the tick moves the window and pages read: today's figures add up exactly.
TEST(PeerTrackerThreads, CreditTickAndReportRunAtOnce) {
  PeerTracker tracker(kStart, kMonday);
  constexpr int kBatches = 2000;
  std::thread collector([&tracker] {
    for (int batch = 0; batch < kBatches; ++batch) {
      const std::vector<CreditedFlow> flows = {Sent(kHost, kWeb, 6, 51000, 443, 3),
                                               Received(kOther, kDns, 17, 40000, 53, 5)};
      tracker.Credited(flows);
    }
  });
  std::thread ticks([&tracker] {
    for (int second = 1; second <= 500; ++second) tracker.Tick(kStart + std::chrono::seconds(second), kMonday);
  });
  double largest_seen = 0;
  for (int read = 0; read < 500; ++read) {
    const PeerReport report = tracker.Report(kHost, PeerWindow::Today);
    if (!report.Peers.empty()) largest_seen = std::max(largest_seen, report.Peers[0].Sent);
  }
  collector.join();
  ticks.join();
  EXPECT_LE(largest_seen, 3.0 * kBatches);
  EXPECT_EQ(tracker.Report(kHost, PeerWindow::Today).Peers.at(0).Sent, 3.0 * kBatches);
  EXPECT_EQ(tracker.Report(kOther, PeerWindow::Today).Services.at(0).Received, 5.0 * kBatches);
}

}  // namespace
}  // namespace flowkeeper
