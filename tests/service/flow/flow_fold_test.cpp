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

FlowRecord Download(int64_t bytes, std::optional<int64_t> duration_ms, uint32_t host = kHost) {
  FlowRecord flow;
  flow.Source = kRemote;
  flow.Destination = host;
  flow.Bytes = bytes;
  flow.DurationMs = duration_ms;
  return flow;
}

Ipv6Address V6(uint8_t first, uint8_t last) {
  Ipv6Address address{};
  address[0] = first;
  address[1] = first == 0xFE ? 0x80 : 0x01;
  address[15] = last;
  return address;
}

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
  std::optional<uint32_t> OwnerOf(const Ipv6Address& address) override {
    const auto found = Owners.find(address);
    return found == Owners.end() ? std::nullopt : std::optional<uint32_t>(found->second);
  }
  void AddressUnknown(std::span<const Ipv6Address> addresses) override {
    ++UnknownCalls;
    UnknownAddresses.insert(UnknownAddresses.end(), addresses.begin(), addresses.end());
  }

  std::map<Ipv6Address, uint32_t> Owners;
  int UnknownCalls = 0;
  std::vector<Ipv6Address> UnknownAddresses;  // the ends of every unknown flow, as told
};

class RecordingObserver : public FlowObserver {
 public:
  void Credited(std::span<const CreditedFlow> flows) override { Seen.insert(Seen.end(), flows.begin(), flows.end()); }
  std::vector<CreditedFlow> Seen;
};

// A table of 10.0.0.0/8 with a fold feeding it; Tick runs one poll.
class FoldTest : public testing::Test {
 protected:
  FoldTest() { Sniff.AddNetwork("10.0.0.0", "255.0.0.0"); }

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
  SteadyTime Now{};
};

TEST_F(FoldTest, TotalsComeAtOnceAndSpeedsSpreadOverTheDuration) {
  struct Case {
    const char* Name;
    int64_t Bytes;
    std::optional<int64_t> DurationMs;
    std::vector<int64_t> Speeds;  // received speed at each poll from the first
  };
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
  EXPECT_EQ(Devices.UnknownCalls, 1);
  EXPECT_EQ(Devices.UnknownAddresses, (std::vector<Ipv6Address>{remote, late, remote, never}));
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
  EXPECT_FALSE(fold.CreditsIpv6());
  fold.Add(std::vector<FlowRecord>{Ipv6Flow(V6(0x20, 1), V6(0x26, 2), 100)}, SteadyTime{});
  fold.Drain(sniff);
  EXPECT_EQ(sniff.HostCount(), 0);
  EXPECT_EQ(fold.Counters().Ipv6UnattributedBytes, 0);
}

TEST_F(FoldTest, SpreadingMemoryIsCappedPerHostAndShownAtOnceBeyond) {
  // Each record ends at a different poll: one spread end each, up to the cap.
  std::vector<FlowRecord> flows;
  for (size_t i = 0; i < FlowFold::kMaxEndsPerHost + 10; ++i) {
    flows.push_back(Download(100'000, static_cast<int64_t>(2 + i) * 1000));
  }
  const FoldResult result = Fold.Add(flows, Now);
  EXPECT_EQ(result.ShownAtOnce, 10u);
  EXPECT_EQ(Fold.Counters().ShownAtOnce, 10u);
  Tick();
  EXPECT_EQ(Received().first, 100'000 * static_cast<int64_t>(flows.size()));
}

TEST_F(FoldTest, EndsBeyondTheWheelMergeAndCountLikeNearOnes) {
  // One flow of 1 byte/s ending after each Drain 4000..8095: the per-host cap, most of it beyond the wheel.
  std::vector<FlowRecord> flows;
  int64_t bytes = 0;
  for (int64_t i = 0; i < static_cast<int64_t>(FlowFold::kMaxEndsPerHost); ++i) {
    flows.push_back(Download(4000 + i, (4000 + i) * 1000));
    bytes += 4000 + i;
  }
  Fold.Add(flows, Now);
  int drains = 0;
  const auto tick_until = [&](int drain) {
    while (drains < drain) {
      Tick();
      ++drains;
    }
  };
  tick_until(1000);
  // Their ends have come onto the wheel meanwhile: one ending with them after Drain 5000 merges
  // (2 bytes/s), one after Drain 9000 is a new end beyond the cap and shows at once.
  Fold.Add(std::vector<FlowRecord>{Download(8000, 4'000'000), Download(8000, 8'000'000)}, Now);
  bytes += 16000;
  EXPECT_EQ(Fold.Counters().ShownAtOnce, 1u);
  struct Check {
    int Drain;
    int64_t Speed;
  };
  const Check checks[] = {{1000, 4096}, {1001, 4096 + 2 + 8000}, {1002, 4098}, {4000, 4098},
                          {4001, 4097}, {5000, 3098}, {5001, 3095}, {8095, 1}, {8096, 0}};
  for (const Check& check : checks) {
    tick_until(check.Drain);
    EXPECT_EQ(Received().second, check.Speed) << "drain " << check.Drain;
  }
  EXPECT_EQ(Received().first, bytes);
  // Every end has passed: a new flow is spread again.
  Fold.Add(std::vector<FlowRecord>{Download(20, 2000)}, Now);
  EXPECT_EQ(Fold.Counters().ShownAtOnce, 1u);
  tick_until(8097);
  EXPECT_EQ(Received().second, 10);
}

TEST_F(FoldTest, ManyHostsEndingAfterOneDrainKeepTheirOwnRates) {
  // Host i downloads i+1 bytes/s for 10 s and uploads 7 bytes/s for 5 s.
  constexpr uint32_t kHosts = 3000;
  std::vector<FlowRecord> flows;
  for (uint32_t i = 0; i < kHosts; ++i) {
    flows.push_back(Download(10 * (i + 1), 10'000, kHost + i));
    FlowRecord upload = Download(35, 5000);
    std::swap(upload.Source, upload.Destination);
    upload.Source = kHost + i;
    flows.push_back(upload);
  }
  Fold.Add(flows, Now);
  struct Check {
    int Drain;
    int64_t SentSpeed;
    bool Receiving;
  };
  const Check checks[] = {{1, 7, true}, {5, 7, true}, {6, 0, true}, {10, 0, true}, {11, 0, false}};
  int drains = 0;
  for (const Check& check : checks) {
    while (drains < check.Drain) {
      Tick();
      ++drains;
    }
    int wrong = 0;
    for (const LIP& host : Sniff.CopyHosts()) {
      const int64_t received = check.Receiving ? host.IP - kHost + 1 : 0;
      if (host.RecvAve.Average(1) != received || host.SendAve.Average(1) != check.SentSpeed ||
          host.RecvTotal != 10 * (host.IP - kHost + 1) || host.SendTotal != 35) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "drain " << check.Drain;
  }
  EXPECT_EQ(Sniff.HostCount(), static_cast<int>(kHosts));
  EXPECT_EQ(Fold.Counters().ShownAtOnce, 0u);
}

TEST_F(FoldTest, ForgettingIdleHostsKeepsTheOthersSpreading) {
  // Two hosts send once; the third downloads 5 bytes/s for 200 s. When the
  // two are forgotten (idle 60 Drains), the third moves in the fold's list.
  const uint32_t spreading = kHost + 100;
  Fold.Add(std::vector<FlowRecord>{Download(10, std::nullopt), Download(10, std::nullopt, kOther),
                                   Download(1000, 200'000, spreading)},
           Now);
  for (int drain = 1; drain <= 200; ++drain) {
    Tick();
    if (drain == 100) {
      // A forgotten host comes back, in a new place, with a flow of its own.
      Fold.Add(std::vector<FlowRecord>{Download(300, 100'000)}, Now);
    }
    ASSERT_EQ(Received(spreading).second, 5) << "drain " << drain;
  }
  EXPECT_EQ(Received().second, 3);
  Tick();
  EXPECT_EQ(Received(spreading).second, 0);
  EXPECT_EQ(Received().second, 0);
}

TEST_F(FoldTest, TotalsAndSpeedsSaturateInsteadOfWrapping) {
  // Records of 2^48 bytes over 2 hours each (under 400 Gbit/s): 2^15 of them pass 2^63.
  const int64_t huge = int64_t{1} << 48;
  const std::vector<FlowRecord> flows(1024, Download(huge, 7'200'000));
  for (int round = 0; round < 40; ++round) {
    Fold.Add(flows, Now);
    Tick();
    const auto [total, speed] = Received();
    ASSERT_GE(total, 0) << "round " << round;
    ASSERT_GE(speed, 0) << "round " << round;
  }
  EXPECT_EQ(Received().first, INT64_MAX);
  const std::vector<HostRow> rows = Sniff.Rows(0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GE(rows[0].RecvSpeed, 0);
}

}  // namespace
}  // namespace flowkeeper
