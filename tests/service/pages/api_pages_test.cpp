// Tests of the JSON pages and "/metrics" as plain functions of the request and a fake source.
#include "service/pages/api_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "service/http/answer.h"
#include "service/http/json_page.h"
#include "service/pages/metrics_page.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"

namespace flowkeeper {
namespace {

namespace json = boost::json;
using testing::HasSubstr;

// Names as a router's DHCP clients may send them.
const std::string kHostileName = "say \"hi\"\\ \nnext line \xE9t\xE9";
const std::string kHostileNameUtf8 = "say \"hi\"\\ \nnext line \xC3\xA9t\xC3\xA9";

std::string Snapshot(int hosts, int seed) {
  std::string text = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
  for (int i = 1; i <= hosts; ++i) {
    text += "192.168.20." + std::to_string(i) + "," + std::to_string(seed) + "," + std::to_string(2 * seed) + "," +
            std::to_string(1000 * i + seed) + "," + std::to_string(2000 * i + seed) + "<BR />\r";
  }
  return text;
}

// A page's body parsed; fails the test when it is not JSON.
json::value ParseJson(const Page& page) {
  EXPECT_EQ(page.ContentType, kJsonType);
  boost::system::error_code error;
  json::value value = json::parse(page.ToString(), error);
  EXPECT_FALSE(error) << error.message() << " in " << page.ToString();
  return value;
}

Page Get(std::string_view target, const PageSource& source) { return HandleCommandGet(target, ServedPages(source)); }

class ApiPagesTest : public testing::Test {
 protected:
  ApiPagesTest() {
    source.Table = {{0xC0A8140F, 60, 100, 734, 991}, {0xC0A81402, -1, 0, 5, 0}};
    source.NameList = {{"192.168.20.15", kHostileName}};
    source.DeviceList = {{0xC0A8140F, {"B8:27:EB:12:34:56", {"2001:db8::ba27:ebff:fe12:3456", "2001:db8::5c1e"}}},
                         {0xC0A81463, {"0A:8B:CD:01:02:03", {}}}};  // a device not in the table
    source.Figures.Version = "1.0.0";
    source.Figures.TrafficSource = "Accounting";
    source.Figures.Started = WallTime(std::chrono::seconds(1796983200));
  }
  FakePageSource source;
};

TEST_F(ApiPagesTest, HostsListTheTableWithNamesAndWindow) {
  source.AddSnapshot(Snapshot(1, 1));
  const json::value hosts = ParseJson(Get("/api/hosts?window=2", source));
  EXPECT_EQ(source.LastWindow, 2);
  EXPECT_EQ(hosts.at("seq").as_int64(), 1);
  EXPECT_EQ(hosts.at("time").as_string(), "2026-12-11T10:00:00Z");
  EXPECT_EQ(hosts.at("window").as_int64(), 2);
  EXPECT_EQ(hosts.at("hosts"), json::parse(R"([
      {"address":"192.168.20.15","name":")" + std::string("say \\\"hi\\\"\\\\ \\nnext line \\u00e9t\\u00e9") + R"(",
       "send_speed":60,"recv_speed":100,"send_total":734,"recv_total":991,
       "ipv6":["2001:db8::ba27:ebff:fe12:3456","2001:db8::5c1e"],"mac":"B8:27:EB:12:34:56"},
      {"address":"192.168.20.2","name":"","send_speed":-1,"recv_speed":0,"send_total":5,"recv_total":0,
       "ipv6":[],"mac":""}])"));
  EXPECT_EQ(hosts.at("hosts").at(0).at("name").as_string(), kHostileNameUtf8);
}

TEST_F(ApiPagesTest, HostsBeforeTheFirstPollHaveNoSnapshot) {
  source.Table.clear();
  const json::value hosts = ParseJson(Get("/api/hosts", source));
  EXPECT_EQ(hosts.at("seq").as_int64(), 0);
  EXPECT_TRUE(hosts.at("time").is_null());
  EXPECT_EQ(hosts.at("window").as_int64(), 5);
  EXPECT_TRUE(hosts.at("hosts").as_array().empty());
}

TEST_F(ApiPagesTest, HistoryReturnsTheSnapshotsAClientLacks) {
  for (int seed = 1; seed <= 4; ++seed) source.AddSnapshot(Snapshot(2, 5 - seed));  // newest first: seed 1
  struct Case {
    const char* name;
    std::string target;
    std::vector<int64_t> seqs;
  };
  const Case cases[] = {
      {"no since: all", "/api/history", {1, 2, 3, 4}},
      {"since 0: all", "/api/history?since=0", {1, 2, 3, 4}},
      {"since 2: the two newer", "/api/history?since=2", {3, 4}},
      {"since the newest: none", "/api/history?since=4", {}},
      {"since beyond the newest (a restart): all", "/api/history?since=99", {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::value history = ParseJson(Get(c.target, source));
    EXPECT_EQ(history.at("seq").as_int64(), 4);
    EXPECT_EQ(history.at("started").as_string(), "2026-12-11T10:00:00Z");
    std::vector<int64_t> seqs;
    for (const json::value& snapshot : history.at("snapshots").as_array()) seqs.push_back(snapshot.at("seq").as_int64());
    EXPECT_EQ(seqs, c.seqs);
  }
  const json::value newest = ParseJson(Get("/api/history?since=3", source));
  EXPECT_EQ(newest.at("snapshots").at(0), json::parse(R"({"seq":4,"time":"2026-12-11T10:00:00Z","hosts":[
      {"address":"192.168.20.1","send_speed":4,"recv_speed":8,"send_total":1004,"recv_total":2004},
      {"address":"192.168.20.2","send_speed":4,"recv_speed":8,"send_total":2004,"recv_total":4004}]})"));
  EXPECT_EQ(newest.at("names"), json::object());  // no name for .1 or .2
}

TEST_F(ApiPagesTest, AHistoryOfLargeSnapshotsIsAnsweredByItsNewestOnes) {
  // Snapshots of 40 000 hosts, some 1.8 MB of text each: the newest two fit the limit.
  for (int seed = 1; seed <= 4; ++seed) source.AddSnapshot(Snapshot(40000, seed));
  const json::value history = ParseJson(Get("/api/history?since=0", source));
  std::vector<int64_t> seqs;
  for (const json::value& snapshot : history.at("snapshots").as_array()) seqs.push_back(snapshot.at("seq").as_int64());
  const std::size_t text = source.History[0]->size();
  ASSERT_GT(3 * text, SnapshotHistory::kDerivedTextLimit);
  ASSERT_LE(2 * text, SnapshotHistory::kDerivedTextLimit);
  EXPECT_EQ(seqs, (std::vector<int64_t>{3, 4}));
}

TEST_F(ApiPagesTest, HistoryNamesTheHostsItLists) {
  source.AddSnapshot(Snapshot(15, 1));
  const json::value history = ParseJson(Get("/api/history", source));
  EXPECT_EQ(history.at("names"), json::parse(R"({"192.168.20.15":")" +
                                             std::string("say \\\"hi\\\"\\\\ \\nnext line \\u00e9t\\u00e9") + "\"}"));
}

TEST_F(ApiPagesTest, StatusTellsAFreshTableFromAStaleOne) {
  struct Case {
    const char* name;
    std::function<void(StatusFigures&)> set;
    std::string expected;
  };
  const WallTime at = WallTime(std::chrono::seconds(1796983205));
  const Case cases[] = {
      {"before any poll", [](StatusFigures&) {},
       R"({"version":"1.0.0","traffic_source":"Accounting","started":"2026-12-11T10:00:00Z","polls":0,
           "failed_polls":0,"seq":0,"last_success":null,"last_error":null,"stale":true,"hosts":0,"snapshots":0,
           "names_age_seconds":null,"quota_warnings":[],"ipv6_unattributed_bytes":null,"flow_input":null})"},
      {"polling",
       [at](StatusFigures& s) {
         s.Polls = 7, s.Seq = 7, s.LastSuccess = at, s.Stale = false, s.Hosts = 2, s.Snapshots = 7;
         s.NamesAgeSeconds = 12.5;
       },
       R"({"version":"1.0.0","traffic_source":"Accounting","started":"2026-12-11T10:00:00Z","polls":7,
           "failed_polls":0,"seq":7,"last_success":"2026-12-11T10:00:05Z","last_error":null,"stale":false,
           "hosts":2,"snapshots":7,"names_age_seconds":12.5,"quota_warnings":[],"ipv6_unattributed_bytes":null,"flow_input":null})"},
      {"the router stopped answering",
       [at](StatusFigures& s) {
         s.Polls = 9, s.FailedPolls = 2, s.Seq = 7, s.LastSuccess = at, s.Stale = true;
         s.LastError = PollError{"Couldn't connect to server \"x\"\n\xFF", at + std::chrono::seconds(2)};
       },
       R"({"version":"1.0.0","traffic_source":"Accounting","started":"2026-12-11T10:00:00Z","polls":9,
           "failed_polls":2,"seq":7,"last_success":"2026-12-11T10:00:05Z",
           "last_error":{"message":"Couldn't connect to server \"x\"\n\u00ff","time":"2026-12-11T10:00:07Z"},
           "stale":true,"hosts":0,"snapshots":0,"names_age_seconds":null,"quota_warnings":[],"ipv6_unattributed_bytes":null,"flow_input":null})"},
      {"a host over its quota",
       [](StatusFigures& s) { s.QuotaWarnings = {{"192.168.20.15", "laptop", 1000, 900, 90.0}}; },
       R"({"version":"1.0.0","traffic_source":"Accounting","started":"2026-12-11T10:00:00Z","polls":0,
           "failed_polls":0,"seq":0,"last_success":null,"last_error":null,"stale":true,"hosts":0,"snapshots":0,
           "names_age_seconds":null,"quota_warnings":[{"address":"192.168.20.15","name":"laptop",
           "quota_bytes":1000,"period_bytes":900,"percent":90.0}],"ipv6_unattributed_bytes":null,"flow_input":null})"},
      {"flows, some dropped by the kernel",
       [](StatusFigures& s) { s.TrafficSource = "Flow", s.FlowKernelDrops = 51; },
       R"({"version":"1.0.0","traffic_source":"Flow","started":"2026-12-11T10:00:00Z","polls":0,
           "failed_polls":0,"seq":0,"last_success":null,"last_error":null,"stale":true,"hosts":0,"snapshots":0,
           "names_age_seconds":null,"quota_warnings":[],"flow_kernel_dropped_datagrams":51,
           "ipv6_unattributed_bytes":null,"flow_input":null})"},
      {"flow input with IPv6 bytes credited to no host",
       [](StatusFigures& s) { s.TrafficSource = "Flow", s.Ipv6UnattributedBytes = 4096; },
       R"({"version":"1.0.0","traffic_source":"Flow","started":"2026-12-11T10:00:00Z","polls":0,
           "failed_polls":0,"seq":0,"last_success":null,"last_error":null,"stale":true,"hosts":0,"snapshots":0,
           "names_age_seconds":null,"quota_warnings":[],"ipv6_unattributed_bytes":4096,"flow_input":null})"},
      {"flow input: a silent exporter and a foreign sender",
       [at](StatusFigures& s) {
         s.TrafficSource = "Flow";
         s.FlowInput = FlowInputFigures{{{"192.168.20.1", std::nullopt}},
                                        {{"10.0.0.7", at}},
                                        120,
                                        true,
                                        {"No flows from 192.168.20.1 since 2026/12/11 10:00:00",
                                         "Flows arrive from 10.0.0.7, which is not in FlowExporters"}};
       },
       R"({"version":"1.0.0","traffic_source":"Flow","started":"2026-12-11T10:00:00Z","polls":0,
           "failed_polls":0,"seq":0,"last_success":null,"last_error":null,"stale":true,"hosts":0,"snapshots":0,
           "names_age_seconds":null,"quota_warnings":[],"ipv6_unattributed_bytes":null,
           "flow_input":{"silence_seconds":120,"silent":true,
             "exporters":[{"address":"192.168.20.1","last_datagram":null}],
             "foreign_senders":[{"address":"10.0.0.7","last_datagram":"2026-12-11T10:00:05Z"}],
             "notes":["No flows from 192.168.20.1 since 2026/12/11 10:00:00",
                      "Flows arrive from 10.0.0.7, which is not in FlowExporters"]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePageSource status_source;
    status_source.Figures = source.Figures;
    c.set(status_source.Figures);
    EXPECT_EQ(ParseJson(Get("/api/status", status_source)), json::parse(c.expected));
  }
}

TEST_F(ApiPagesTest, BadRequestsGetAJsonReason) {
  struct Case {
    const char* name;
    std::string target;
    boost::beast::http::status status;
    std::string reason;
  };
  using boost::beast::http::status;
  const Case cases[] = {
      {"window not a number", "/api/hosts?window=abc", status::bad_request, "window"},
      {"since negative", "/api/history?since=-1", status::bad_request, "since"},
      {"since empty", "/api/history?since=", status::bad_request, "since"},
      {"unknown page", "/api/nothing", status::not_found, "/api/status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = Get(c.target, source);
    EXPECT_EQ(page.Status, c.status);
    EXPECT_THAT(std::string(ParseJson(page).at("error").as_string()), HasSubstr(c.reason));
  }
  for (const char* other : {"/apifoo", "/"}) EXPECT_EQ(Get(other, source).ContentType, Page::kHtml) << other;
}

TEST_F(ApiPagesTest, AnswersCarryTheirTypeAndAreCounted) {
  source.AddSnapshot(Snapshot(1, 1));
  const struct {
    const char* target;
    std::string_view type;
  } cases[] = {{"/api/status", kJsonType}, {"/api/hosts", kJsonType}, {"/metrics", kMetricsType}, {"/", "text/html"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer answer = MakeAnswer(c.target, "", ServedPages(source));
    EXPECT_THAT(AnswerHead(answer, true), HasSubstr("Content-Type: " + std::string(c.type) + "\r\n"));
  }
  const std::vector<AnswerCount> counts = source.Counters.Read();
  const auto count_of = [&](std::string_view page) {
    for (const AnswerCount& count : counts) if (page == count.Page) return count.Count;
    return std::uint64_t{999};
  };
  EXPECT_EQ(count_of("/api/status"), 1u);
  EXPECT_EQ(count_of("/metrics"), 1u);
  EXPECT_EQ(count_of("/"), 1u);
  EXPECT_EQ(count_of("/history"), 0u);
}

}  // namespace
}  // namespace flowkeeper
