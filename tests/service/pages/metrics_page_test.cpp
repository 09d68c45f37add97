// Tests of the "/metrics" page: families, label escaping, the host limit, and promtool's verdict.
#include "service/pages/metrics_page.h"

#include "tests/service/pages/served_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/service/pages/fake_page_source.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

using testing::HasSubstr;
using testing::Not;

class MetricsPageTest : public testing::Test {
 protected:
  MetricsPageTest() {
    // Largest totals first, as the table lists them.
    source.Table = {{0x0A000003, 0, 0, 3000, 300}, {0x0A000002, 0, 0, 2000, 200}, {0x0A000001, 0, 0, 1000, 100}};
    source.NameList = {{"10.0.0.3", "say \"hi\"\\ \nnext \xE9t\xE9"}, {"10.0.0.1", "printer"}};
    source.Figures.Version = "1.2.3";
    source.Figures.Polls = 12;
    source.Figures.FailedPolls = 2;
    source.Figures.LastPollSeconds = 0.25;
    source.Figures.LastSuccess = WallTime(std::chrono::seconds(1796983200));
    source.Figures.Hosts = 3;
    source.Figures.Snapshots = 10;
    source.Figures.Answers = {{"/", 4}, {"/metrics", 1}};
  }
  std::string Render() { return MetricsPage({{"main", source}}).ToString(); }

  FakePageSource source;
};

TEST_F(MetricsPageTest, ListsHostsAndTheServiceFigures) {
  const Page page = MetricsPage({{"main", source}});
  EXPECT_EQ(page.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  const std::string text = page.ToString();
  for (const char* line : {
           "# TYPE flowkeeper_host_sent_bytes_total counter\n",
           "flowkeeper_host_sent_bytes_total{router=\"main\",address=\"10.0.0.3\"} 3000\n",
           "flowkeeper_host_received_bytes_total{router=\"main\",address=\"10.0.0.1\"} 100\n",
           "flowkeeper_host_info{router=\"main\",address=\"10.0.0.1\",name=\"printer\"} 1\n",
           "flowkeeper_host_info{router=\"main\",address=\"10.0.0.3\",name=\"say \\\"hi\\\"\\\\ \\nnext \xC3\xA9t\xC3\xA9\"} 1\n",
           "flowkeeper_hosts_left_out{router=\"main\"} 0\n",
           "flowkeeper_polls_total{router=\"main\"} 12\n",
           "flowkeeper_failed_polls_total{router=\"main\"} 2\n",
           "flowkeeper_last_poll_duration_seconds{router=\"main\"} 0.25\n",
           "flowkeeper_last_successful_poll_timestamp_seconds{router=\"main\"} 1796983200\n",
           "flowkeeper_hosts{router=\"main\"} 3\n",
           "flowkeeper_snapshots{router=\"main\"} 10\n",
           "flowkeeper_http_answers_total{page=\"/\"} 4\n",
           "flowkeeper_name_refreshes_total{router=\"main\"} 0\n",
           "flowkeeper_build_info{version=\"1.2.3\"} 1\n",
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text, Not(HasSubstr("10.0.0.2\",name")));  // no name, no info series
}

TEST_F(MetricsPageTest, KeepsTheLargestHostsWithinTheLimit) {
  struct Case {
    int limit;
    int listed;
  };
  for (const Case c : {Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{5000, 3}}) {
    SCOPED_TRACE(c.limit);
    source.HostLimit = c.limit;
    const std::string text = Render();
    EXPECT_THAT(text, HasSubstr("flowkeeper_hosts_left_out{router=\"main\"} " + std::to_string(3 - c.listed) + "\n"));
    for (int host = 3; host >= 1; --host) {
      const bool listed = 3 - host < c.listed;
      const std::string series = "sent_bytes_total{router=\"main\",address=\"10.0.0." + std::to_string(host) + "\"}";
      EXPECT_EQ(text.find(series) != std::string::npos, listed)
          << host;
    }
  }
}

TEST_F(MetricsPageTest, AddsTheFamiliesOfOtherParts) {
  source.Extra = {{"flowkeeper_flow_datagrams_total", "Datagrams received.", "counter",
                   {{{{"exporter", "10.0.0.1:2055"}}, 17}, {{{"exporter", "a\"b"}}, 2.5}}, true},
                  {"flowkeeper_peers_hosts", "Hosts.", "gauge", {{{}, 4}}}};
  const std::string text = Render();
  EXPECT_THAT(text, HasSubstr("# HELP flowkeeper_flow_datagrams_total Datagrams received.\n"
                              "# TYPE flowkeeper_flow_datagrams_total counter\n"
                              "flowkeeper_flow_datagrams_total{exporter=\"10.0.0.1:2055\"} 17\n"
                              "flowkeeper_flow_datagrams_total{exporter=\"a\\\"b\"} 2.5\n"));
  EXPECT_THAT(text, HasSubstr("flowkeeper_peers_hosts{router=\"main\"} 4\n"));
}

// The other parts' families are gathered for "/metrics" only: "/api/status",
// polled every second by each open view, runs none of their hooks.
TEST_F(MetricsPageTest, OnlyTheMetricsPageGathersTheFamiliesOfOtherParts) {
  EXPECT_EQ(HandleCommandGet("/api/status", ServedPages(source)).Status, boost::beast::http::status::ok);
  EXPECT_EQ(source.ExtraMetricsCalls, 0);
  Render();
  EXPECT_EQ(source.ExtraMetricsCalls, 1);
}

// Two routers on one page: each family once, every router's samples with its
// label, each router within its own host limit; the service's families once.
TEST_F(MetricsPageTest, ListsEveryRouterUnderItsLabelWithinItsOwnHostLimit) {
  source.HostLimit = 2;
  source.Extra = {{"flowkeeper_flow_datagrams_total", "Datagrams.", "counter", {{{{"exporter", "x"}}, 1}}, true},
                  {"flowkeeper_peers_hosts", "Hosts.", "gauge", {{{}, 4}}}};
  FakePageSource east;  // the same address as main's 10.0.0.1, counted apart
  east.Table = {{0x0A000001, 0, 0, 50, 5}, {0x0A000009, 0, 0, 40, 4}};
  east.Figures.Polls = 7;
  east.Figures.Answers = {{"/", 99}};
  east.Extra = {{"flowkeeper_flow_ipv6_waiting_records", "Waiting.", "gauge", {{{}, 3}}},
                {"flowkeeper_peers_hosts", "Hosts.", "gauge", {{{}, 2}}}};
  const std::string text = MetricsPage({{"main", source}, {"east", east}}).ToString();
  for (const char* lines : {
           "flowkeeper_host_sent_bytes_total{router=\"main\",address=\"10.0.0.3\"} 3000\n"
           "flowkeeper_host_sent_bytes_total{router=\"main\",address=\"10.0.0.2\"} 2000\n"
           "flowkeeper_host_sent_bytes_total{router=\"east\",address=\"10.0.0.1\"} 50\n"
           "flowkeeper_host_sent_bytes_total{router=\"east\",address=\"10.0.0.9\"} 40\n",
           "flowkeeper_hosts_left_out{router=\"main\"} 1\nflowkeeper_hosts_left_out{router=\"east\"} 0\n",
           "flowkeeper_polls_total{router=\"main\"} 12\nflowkeeper_polls_total{router=\"east\"} 7\n",
           "# TYPE flowkeeper_http_answers_total counter\n"
           "flowkeeper_http_answers_total{page=\"/\"} 4\nflowkeeper_http_answers_total{page=\"/metrics\"} 1\n#",
           "# TYPE flowkeeper_flow_datagrams_total counter\nflowkeeper_flow_datagrams_total{exporter=\"x\"} 1\n#",
           "flowkeeper_peers_hosts{router=\"main\"} 4\nflowkeeper_peers_hosts{router=\"east\"} 2\n",
           "# TYPE flowkeeper_flow_ipv6_waiting_records gauge\n"
           "flowkeeper_flow_ipv6_waiting_records{router=\"east\"} 3\n",
       }) {
    EXPECT_THAT(text, HasSubstr(lines));
  }
  EXPECT_THAT(text, Not(HasSubstr("router=\"main\",address=\"10.0.0.1\"")));  // beyond main's limit
  // The families keep their order, one router's families after the other's where only it has them.
  EXPECT_LT(text.find("# TYPE flowkeeper_host_sent_bytes_total"), text.find("# TYPE flowkeeper_polls_total"));
  EXPECT_LT(text.find("# TYPE flowkeeper_peers_hosts"), text.find("# TYPE flowkeeper_flow_ipv6_waiting_records"));
  EXPECT_LT(text.find("# TYPE flowkeeper_flow_ipv6_waiting_records"), text.find("# TYPE flowkeeper_build_info"));
}

TEST_F(MetricsPageTest, PromtoolFindsNothingToReport) {
  if (std::system("command -v promtool >/dev/null") != 0) GTEST_SKIP() << "promtool is not installed";
  source.Extra = {{"flowkeeper_flow_records_total", "Records.", "counter", {{{{"exporter", "x"}}, 1}}}};
  testsupport::TempDir dir("flowkeeper-metrics");
  FakePageSource east;
  east.Table = {{0x0A000003, 0, 0, 1, 1}};
  east.Extra = source.Extra;
  testsupport::WriteFile(dir / "metrics.txt", MetricsPage({{"main", source}, {"east", east}}).ToString());
  const std::string command = "promtool check metrics < '" + (dir / "metrics.txt").string() + "' > '" +
                              (dir / "verdict.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::ReadFile(dir / "verdict.txt");
  EXPECT_EQ(testsupport::ReadFile(dir / "verdict.txt"), "");
}

}  // namespace
}  // namespace flowkeeper
