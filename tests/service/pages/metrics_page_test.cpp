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
  std::string Render() { return MetricsPage(source).ToString(); }

  FakePageSource source;
};

TEST_F(MetricsPageTest, ListsHostsAndTheServiceFigures) {
  const Page page = MetricsPage(source);
  EXPECT_EQ(page.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  const std::string text = page.ToString();
  for (const char* line : {
           "# TYPE flowkeeper_host_sent_bytes_total counter\n",
           "flowkeeper_host_sent_bytes_total{address=\"10.0.0.3\"} 3000\n",
           "flowkeeper_host_received_bytes_total{address=\"10.0.0.1\"} 100\n",
           "flowkeeper_host_info{address=\"10.0.0.1\",name=\"printer\"} 1\n",
           "flowkeeper_host_info{address=\"10.0.0.3\",name=\"say \\\"hi\\\"\\\\ \\nnext \xC3\xA9t\xC3\xA9\"} 1\n",
           "flowkeeper_hosts_left_out 0\n",
           "flowkeeper_polls_total 12\n",
           "flowkeeper_failed_polls_total 2\n",
           "flowkeeper_last_poll_duration_seconds 0.25\n",
           "flowkeeper_last_successful_poll_timestamp_seconds 1796983200\n",
           "flowkeeper_hosts 3\n",
           "flowkeeper_snapshots 10\n",
           "flowkeeper_http_answers_total{page=\"/\"} 4\n",
           "flowkeeper_name_refreshes_total 0\n",
           "flowkeeper_build_info{version=\"1.2.3\"} 1\n",
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text, Not(HasSubstr("address=\"10.0.0.2\",name")));  // no name, no info series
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
    EXPECT_THAT(text, HasSubstr("flowkeeper_hosts_left_out " + std::to_string(3 - c.listed) + "\n"));
    for (int host = 3; host >= 1; --host) {
      const bool listed = 3 - host < c.listed;
      EXPECT_EQ(text.find("sent_bytes_total{address=\"10.0.0." + std::to_string(host) + "\"}") != std::string::npos,
                listed)
          << host;
    }
  }
}

TEST_F(MetricsPageTest, AddsTheFamiliesOfOtherParts) {
  source.Extra = {{"flowkeeper_flow_datagrams_total", "Datagrams received.", "counter",
                   {{{{"exporter", "10.0.0.1:2055"}}, 17}, {{{"exporter", "a\"b"}}, 2.5}}}};
  const std::string text = Render();
  EXPECT_THAT(text, HasSubstr("# HELP flowkeeper_flow_datagrams_total Datagrams received.\n"
                              "# TYPE flowkeeper_flow_datagrams_total counter\n"
                              "flowkeeper_flow_datagrams_total{exporter=\"10.0.0.1:2055\"} 17\n"
                              "flowkeeper_flow_datagrams_total{exporter=\"a\\\"b\"} 2.5\n"));
}

// The other parts' families are gathered for "/metrics" only: "/api/status",
// polled every second by each open view, runs none of their hooks.
TEST_F(MetricsPageTest, OnlyTheMetricsPageGathersTheFamiliesOfOtherParts) {
  EXPECT_EQ(HandleCommandGet("/api/status", ServedPages(source)).Status, boost::beast::http::status::ok);
  EXPECT_EQ(source.ExtraMetricsCalls, 0);
  Render();
  EXPECT_EQ(source.ExtraMetricsCalls, 1);
}

TEST_F(MetricsPageTest, PromtoolFindsNothingToReport) {
  if (std::system("command -v promtool >/dev/null") != 0) GTEST_SKIP() << "promtool is not installed";
  source.Extra = {{"flowkeeper_flow_records_total", "Records.", "counter", {{{{"exporter", "x"}}, 1}}}};
  testsupport::TempDir dir("flowkeeper-metrics");
  testsupport::WriteFile(dir / "metrics.txt", Render());
  const std::string command = "promtool check metrics < '" + (dir / "metrics.txt").string() + "' > '" +
                              (dir / "verdict.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::ReadFile(dir / "verdict.txt");
  EXPECT_EQ(testsupport::ReadFile(dir / "verdict.txt"), "");
}

}  // namespace
}  // namespace flowkeeper
