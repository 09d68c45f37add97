// The status figures the pages take from the running service: polls, staleness, table, history and the optional parts.
#include "service/pages/service_pages.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/clock.h"
#include "common/days.h"
#include "service/traffic/monitor.h"

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;

const WallTime kStarted = WallTime(std::chrono::seconds(1796983200));  // 2026-12-11T10:00:00Z

class ServicePagesStatusTest : public testing::Test {
 protected:
  ServicePagesStatusTest() { Monitor.AddNetwork("192.168.20.0", "255.255.252.0"); }

  // One poll of the router's table, recorded as the poll tick records it.
  void Poll(std::string_view body) {
    Monitor.ParseAccounting(body);
    Monitor.PushSnapshot();
    Polls.Succeeded(Clock.WallNow(), Clock.SteadyNow(), 20ms);
  }

  common::ManualClock Clock{common::DaysOf(2026, 12, 11)};
  // The router is never asked: the test hands the monitor its table.
  TTrafficMonitor Monitor{"127.0.0.1:1", "/accounting/ip.cgi", MakeCurlRouterFetch(), Clock};
  PollRecord Polls;
  ServicePages Pages{Monitor, nullptr, false, Polls, MetricsSettings{}, {"1.2.3", kStarted}, Clock};
};

TEST_F(ServicePagesStatusTest, BeforeTheFirstPollTheTableIsStaleAndEmpty) {
  const StatusFigures status = Pages.Status();
  EXPECT_EQ(status.Version, "1.2.3");
  EXPECT_EQ(status.TrafficSource, "Accounting");
  EXPECT_EQ(status.Started, kStarted);
  EXPECT_TRUE(status.Stale);
  EXPECT_EQ(status.Polls, 0u);
  EXPECT_EQ(status.Seq, 0u);
  EXPECT_EQ(status.Hosts, 0);
  EXPECT_EQ(status.Snapshots, 0);
  EXPECT_FALSE(status.LastSuccess.has_value());
  EXPECT_FALSE(status.NamesAgeSeconds.has_value()) << "no names without a router login";
  EXPECT_TRUE(status.QuotaWarnings.empty());
  EXPECT_FALSE(status.FlowKernelDrops.has_value());
  EXPECT_FALSE(status.Ipv6UnattributedBytes.has_value());
}

TEST_F(ServicePagesStatusTest, PollsMakeItFreshUntilTheyStopSucceeding) {
  Poll("192.168.20.5 203.0.113.9 1500 0 * *\n203.0.113.9 192.168.21.7 700 0 * *\n");
  Poll("192.168.20.5 203.0.113.9 100 0 * *\n");
  StatusFigures status = Pages.Status();
  EXPECT_FALSE(status.Stale);
  EXPECT_EQ(status.Polls, 2u);
  EXPECT_EQ(status.Seq, 2u);
  EXPECT_EQ(status.Hosts, 2);
  EXPECT_EQ(status.Snapshots, 2);
  EXPECT_EQ(status.LastSuccess, Clock.WallNow());
  EXPECT_DOUBLE_EQ(status.LastPollSeconds, 0.02);

  Clock.Advance(kStaleAfter);
  EXPECT_FALSE(Pages.Status().Stale) << "stale only after kStaleAfter has passed";
  Clock.Advance(1ms);
  Polls.Failed("Cannot connect", Clock.WallNow(), 5s);
  status = Pages.Status();
  EXPECT_TRUE(status.Stale);
  EXPECT_EQ(status.Polls, 3u);
  EXPECT_EQ(status.FailedPolls, 1u);
  ASSERT_TRUE(status.LastError.has_value());
  EXPECT_EQ(status.LastError->Message, "Cannot connect");
  EXPECT_EQ(status.Seq, 2u) << "a failed poll adds no snapshot";
}

TEST_F(ServicePagesStatusTest, ShowsTheFiguresOfTheFlowInputQuotasAndAnswers) {
  Pages.SetTrafficSource("Flow");
  Pages.SetFlowKernelDrops([] { return std::uint64_t{12}; });
  Pages.SetIpv6Unattributed([] { return std::int64_t{3400}; });
  Pages.SetQuotaWarnings([] { return std::vector<QuotaWarning>{{"192.168.20.5", "laptop", 1000, 900, 90.0}}; });
  Pages.Answered(PageKind::Live);
  Pages.Answered(PageKind::Live);
  Pages.Answered(PageKind::ApiStatus);
  const StatusFigures status = Pages.Status();
  EXPECT_EQ(status.TrafficSource, "Flow");
  EXPECT_EQ(status.FlowKernelDrops, 12u);
  EXPECT_EQ(status.Ipv6UnattributedBytes, 3400);
  ASSERT_EQ(status.QuotaWarnings.size(), 1u);
  EXPECT_EQ(status.QuotaWarnings[0].Name, "laptop");
  ASSERT_EQ(status.Answers.size(), static_cast<size_t>(PageKind::kCount));
  EXPECT_EQ(status.Answers[static_cast<size_t>(PageKind::Live)].Count, 2u);
  EXPECT_EQ(status.Answers[static_cast<size_t>(PageKind::ApiStatus)].Count, 1u);
  EXPECT_EQ(status.Answers[static_cast<size_t>(PageKind::History)].Count, 0u);
}

}  // namespace
}  // namespace flowkeeper
