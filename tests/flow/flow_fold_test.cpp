// The fold: totals at once, speeds spread over each flow's duration, IPv6 flows through a device lookup, saturation.
#include "service/flow/flow_fold.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

constexpr uint32_t kHost = 0x0A000005;    // 10.0.0.5
constexpr uint32_t kOther = 0x0A000006;   // 10.0.0.6
constexpr uint32_t kRemote = 0xCB007109;  // 203.0.113.9

// The remote sends to `host`, so the bytes count as the host's received bytes.
FlowRecord Download(int64_t bytes, std::optional<int64_t> duration_ms, uint32_t host = kHost) {
  FlowRecord flow;
  flow.Source = kRemote;
  flow.Destination = host;
  flow.Bytes = bytes;
  flow.DurationMs = duration_ms;
  return flow;
}

// A first byte of 0xFE gets 0x80 after it, giving a link-local fe80 address; any other first byte
// gets 0x01.
Ipv6Address V6(uint8_t first, uint8_t last) {
  Ipv6Address address{};
  address[0] = first;
  address[1] = first == 0xFE ? 0x80 : 0x01;
  address[15] = last;
  return address;
}

// A TCP flow from port 443 to 50000, so the observer's local and remote ports show which side the
// device was on.
FlowRecord Ipv6Flow(const Ipv6Address& source, const Ipv6Address& destination, int64_t bytes) {
  FlowRecord flow;
  flow.Ipv6 = true;
  flow.Source6 = source;
  flow.Destination6 = destination;
  flow.Bytes = bytes;
  flow.Protocol = 6;
  flow.SourcePort = 443;
  flow.DestinationPort = 50000;
  return flow;
}

// The router's tables as a test sets them.
class FakeDevices : public DeviceLookup {
 public:
  // Returns the owning device's IPv4 address, or nothing for an unknown address; AddressUnknown
  // only counts its calls.
  std::optional<uint32_t> OwnerOf(const Ipv6Address& address) override {
    const auto found = Owners.find(address);
    return found == Owners.end() ? std::nullopt : std::optional<uint32_t>(found->second);
  }
  void AddressUnknown() override { ++UnknownCalls; }

  std::map<Ipv6Address, uint32_t> Owners;
  int UnknownCalls = 0;
};

class RecordingObserver : public FlowObserver {
 public:
  // Copies the flows out, because a span does not own what it views.
  void Credited(std::span<const CreditedFlow> flows) override { Seen.insert(Seen.end(), flows.begin(), flows.end()); }
  std::vector<CreditedFlow> Seen;
};

// A table of 10.0.0.0/8 with a fold feeding it; Tick runs one poll.
class FoldTest : public testing::Test {
 protected:
  FoldTest() { Sniff.AddNetwork("10.0.0.0", "255.0.0.0"); }

  // One poll in the table's order: clear the last deltas, drain the fold's bytes for this poll,
  // then push them into the averages that Average(1) reads.
  void Tick() {
    Sniff.ResetDeltas();
    Fold.Drain(Sniff);
    Sniff.PushAverages();
  }
  // The host's received total and its received speed over the last poll.
  std::pair<int64_t, int64_t> Received(uint32_t host = kHost) const {
    for (const LIP& record : Sniff.CopyHosts()) {
      if (record.IP == host) return {record.RecvTotal, record.RecvAve.Average(1)};
    }
    return {-1, -1};
  }
  std::pair<int64_t, int64_t> Sent(uint32_t host = kHost) const {
    for (const LIP& record : Sniff.CopyHosts()) {
      if (record.IP == host) return {record.SendTotal, record.SendAve.Average(1)};
    }
    return {-1, -1};
  }

  TSniff Sniff;
  FakeDevices Devices;
  RecordingObserver Observer;
  FlowFold Fold{NetworkSet{{0x0A000000}, {0xFF000000}, false}, &Devices, &Observer};
  // Starts at the clock's epoch and moves only when a test adds to it, so the waiting times below
  // are exact.
  SteadyTime Now{};
};

TEST_F(FoldTest, TotalsComeAtOnceAndSpeedsSpreadOverTheDuration) {
  struct Case {
    const char* Name;
    int64_t Bytes;
    std::optional<int64_t> DurationMs;
    std::vector<int64_t> Speeds;  // received speed at each poll from the first
  };
  // The total appears whole at the first poll. The speed splits the bytes over the duration in
  // whole seconds, at least one: 4003 over 4 s gives 1000 per poll, with the remaining 3 on the
  // first. When the share per second would be 0, as with 3 bytes over 10 s, everything is shown at
  // once. The trailing 0 checks that nothing is left spread.
  const Case cases[] = {
      {"no duration: at once", 1000, std::nullopt, {1000, 0}},
      {"zero duration: at once", 1000, 0, {1000, 0}},
      {"one second", 1000, 1000, {1000, 0}},
      {"four seconds", 4000, 4000, {1000, 1000, 1000, 1000, 0}},
      {"the remainder goes first", 4003, 4000, {1003, 1000, 1000, 1000, 0}},
      {"under a second rounds to one", 900, 400, {900, 0}},
      {"2.6 s rounds to three", 3000, 2600, {1000, 1000, 1000, 0}},
      {"fewer bytes than seconds: at once", 3, 10000, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the totals so each case starts from zero.
    Sniff.Clear();
    Fold.Add(std::vector<FlowRecord>{Download(c.Bytes, c.DurationMs)}, Now);
    for (size_t poll = 0; poll < c.Speeds.size(); ++poll) {
      Tick();
      EXPECT_EQ(Received(), std::make_pair(c.Bytes, c.Speeds[poll])) << "poll " << poll;
    }
  }
}

TEST_F(FoldTest, ASteadyStreamOfMinuteRecordsGivesASteadySpeed) {
  // A host downloading 1 MB/s over flows of 60 s, one record arriving each
  // second: once the first minute has passed, every poll shows 1 MB/s.
  const int64_t rate = 1'000'000;
  for (int second = 0; second < 240; ++second) {
    // Each record is 1,000,000 bytes over 60 s: 16,666 per poll, plus 40 on its first. From the
    // 60th poll on, sixty records overlap with one in its first second, so 60 × 16,666 + 40 =
    // 1,000,000.
    Fold.Add(std::vector<FlowRecord>{Download(60 * rate / 60, 60'000)}, Now);
    Tick();
    if (second >= 59) {
      EXPECT_EQ(Received().second, rate) << "second " << second;
    }
  }
  EXPECT_EQ(Received().first, 240 * rate);
}

TEST_F(FoldTest, AttributesIpv4LikeTheTable) {
  FlowRecord upload;
  upload.Source = kHost;
  upload.Destination = 0xC6120001;
  upload.Bytes = 700;
  FlowRecord nat_download;  // to the router's public address; the host is the post-NAT destination
  nat_download.Source = kRemote;
  nat_download.Destination = 0xC6120001;
  nat_download.PostNatDestination = kOther;
  nat_download.HasPostNatDestination = true;
  nat_download.Bytes = 900;
  FlowRecord inside = Download(50, std::nullopt);
  inside.Source = kOther;
  FlowRecord broadcast = Download(70, std::nullopt, 0x0AFFFFFF);
  Fold.Add(std::vector<FlowRecord>{upload, nat_download, inside, broadcast}, Now);
  Tick();
  EXPECT_EQ(Sent(), std::make_pair(int64_t{700}, int64_t{700}));
  EXPECT_EQ(Received(kOther), std::make_pair(int64_t{900}, int64_t{900}));
  EXPECT_EQ(Sniff.HostCount(), 2);
  ASSERT_EQ(Observer.Seen.size(), 2u);
  EXPECT_TRUE(Observer.Seen[0].HostSent);
  EXPECT_EQ(Observer.Seen[0].Remote, 0xC6120001u);
  EXPECT_FALSE(Observer.Seen[1].HostSent);
  EXPECT_EQ(Observer.Seen[1].Host, kOther);
  EXPECT_EQ(Observer.Seen[1].Remote, kRemote);
}

TEST_F(FoldTest, Ipv6FlowsAreCreditedToTheirDevice) {
  // Both addresses belong to kHost, so the third flow, between two of its own addresses, is
  // credited to no one. The observer's ports are the device's and the remote's: 50000 and 443 for
  // the download, swapped for the upload.
  const Ipv6Address host_stable = V6(0x20, 5), host_private = V6(0x20, 55), remote = V6(0x26, 9);
  Devices.Owners = {{host_stable, kHost}, {host_private, kHost}};
  Fold.Add(std::vector<FlowRecord>{Ipv6Flow(remote, host_stable, 4000), Ipv6Flow(host_private, remote, 300),
                                   Ipv6Flow(host_stable, host_private, 99)},
           Now);
  Tick();
  EXPECT_EQ(Received(), std::make_pair(int64_t{4000}, int64_t{4000}));
  EXPECT_EQ(Sent(), std::make_pair(int64_t{300}, int64_t{300}));
  ASSERT_EQ(Observer.Seen.size(), 2u);
  EXPECT_TRUE(Observer.Seen[0].RemoteIsIpv6);
  EXPECT_EQ(Observer.Seen[0].Remote6, remote);
  EXPECT_EQ(Observer.Seen[0].LocalPort, 50000);
  EXPECT_EQ(Observer.Seen[0].RemotePort, 443);
  EXPECT_EQ(Observer.Seen[0].Protocol, 6);
  EXPECT_EQ(Observer.Seen[1].LocalPort, 443);
  EXPECT_EQ(Fold.Counters().Ipv6UnattributedBytes, 0);
  EXPECT_EQ(Devices.UnknownCalls, 0);
}

TEST_F(FoldTest, UnknownIpv6AddressesWaitForTheTablesThenCountApart) {
  const Ipv6Address late = V6(0x20, 7), never = V6(0x20, 8), remote = V6(0x26, 9);
  Fold.Add(std::vector<FlowRecord>{Ipv6Flow(remote, late, 5000), Ipv6Flow(remote, never, 600),
                                   Ipv6Flow(V6(0xFE, 1), V6(0xFE, 2), 70)},
           Now);
  // One Add with two unknown addresses calls AddressUnknown once. The link-local flow is counted
  // apart at once and never waits.
  EXPECT_EQ(Devices.UnknownCalls, 1);
  EXPECT_EQ(Fold.Counters().Ipv6Waiting, 2u);
  EXPECT_EQ(Fold.Counters().Ipv6UnattributedBytes, 70) << "link-local is never credited";
  // The tables learn one address 10 s later.
  Now += std::chrono::seconds(10);
  Devices.Owners[late] = kHost;
  Fold.Revisit(Now);
  Tick();
  EXPECT_EQ(Received(), std::make_pair(int64_t{5000}, int64_t{5000}));
  EXPECT_EQ(Fold.Counters().Ipv6Waiting, 1u);
  Now += std::chrono::seconds(19);
  Fold.Revisit(Now);
  EXPECT_EQ(Fold.Counters().Ipv6Waiting, 1u) << "29 s: still waiting";
  Now += std::chrono::seconds(1);
  // Waiting ends 30 s after the Add. At 29 s the flow still waits; at 30 s the unlearned flow is
  // counted apart, giving 70 + 600 = 670 bytes over 2 records.
  Fold.Revisit(Now);
  const FoldCounters counters = Fold.Counters();
  EXPECT_EQ(counters.Ipv6Waiting, 0u);
  EXPECT_EQ(counters.Ipv6UnattributedBytes, 670);
  EXPECT_EQ(counters.Ipv6UnattributedRecords, 2u);
}

TEST(FoldWithoutLookup, Ipv6FlowsAreLeftOut) {
  TSniff sniff;
  sniff.SetApiMode(true);  // every address monitored
  FlowFold fold(sniff.Monitored());
  // With no device lookup, the fold neither credits IPv6 flows nor counts them as unattributed,
  // even when every address is monitored.
  EXPECT_FALSE(fold.CreditsIpv6());
  fold.Add(std::vector<FlowRecord>{Ipv6Flow(V6(0x20, 1), V6(0x26, 2), 100)}, SteadyTime{});
  fold.Drain(sniff);
  EXPECT_EQ(sniff.HostCount(), 0);
  EXPECT_EQ(fold.Counters().Ipv6UnattributedBytes, 0);
}

TEST_F(FoldTest, SpreadingMemoryIsCappedPerHostAndShownAtOnceBeyond) {
  // Each record ends at a different poll: one spread end each, up to the cap.
  std::vector<FlowRecord> flows;
  // Durations of 2 s and upward give every record its own end poll. The 10 records past
  // kMaxEndsPerHost find no room and are shown at once, and their totals are unaffected.
  for (size_t i = 0; i < FlowFold::kMaxEndsPerHost + 10; ++i) {
    flows.push_back(Download(100'000, static_cast<int64_t>(2 + i) * 1000));
  }
  const FoldResult result = Fold.Add(flows, Now);
  EXPECT_EQ(result.ShownAtOnce, 10u);
  EXPECT_EQ(Fold.Counters().ShownAtOnce, 10u);
  Tick();
  EXPECT_EQ(Received().first, 100'000 * static_cast<int64_t>(flows.size()));
}

TEST_F(FoldTest, TotalsAndSpeedsSaturateInsteadOfWrapping) {
  // Records of 2^48 bytes over 2 hours each (under 400 Gbit/s): 2^15 of them pass 2^63.
  const int64_t huge = int64_t{1} << 48;
  // 1024 records of 2^48 bytes make 2^58 per round, so the total reaches 2^63 after 32 rounds. It
  // must then stay at INT64_MAX rather than wrap below zero.
  const std::vector<FlowRecord> flows(1024, Download(huge, 7'200'000));
  for (int round = 0; round < 40; ++round) {
    Fold.Add(flows, Now);
    Tick();
    const auto [total, speed] = Received();
    ASSERT_GE(total, 0) << "round " << round;
    ASSERT_GE(speed, 0) << "round " << round;
  }
  EXPECT_EQ(Received().first, INT64_MAX);
  // Rows must still hold the single host, with a speed that has not wrapped.
  const std::vector<HostRow> rows = Sniff.Rows(0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GE(rows[0].RecvSpeed, 0);
}

}  // namespace
}  // namespace flowkeeper
