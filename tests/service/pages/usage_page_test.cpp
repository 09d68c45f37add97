// The usage record on the pages: /api/usage answers, quota warnings with names, bounded quota gauges.
#include "service/pages/usage_page.h"

#include "service/http/json_page.h"
#include "service/log.h"
#include "service/traffic/sniff.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

using boost::beast::http::status;

class UsagePageTest : public testing::Test {
 protected:
  UsagePageTest() {
    InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log"));
    Table.AddNetwork("192.168.20.0", "255.255.252.0");
    UsageSettings settings;
    settings.Quotas = QuotaTable::Parse({"*=1000"});
    Recorder = std::make_unique<UsageRecorder>(Home / "usage.db", settings, Clock);
    Recorder->Start(Table);
    // Three hosts: 900 (90 %), 500 and 100 bytes this month.
    Table.AddTraffic(0xC0A8140F, 0x08080808, 900);
    Table.AddTraffic(0x08080808, 0xC0A81420, 500);
    Table.AddTraffic(0xC0A81421, 0x08080808, 100);
    Recorder->Save(Table);
  }
  ~UsagePageTest() override { InstallLog(nullptr); }

  testsupport::TempDir Home{"flowkeeper-usage-page"};
  common::ManualClock Clock{MidnightOfDay(*ParseDay("2026-12-15")) + 0.5};
  TSniff Table;
  std::unique_ptr<UsageRecorder> Recorder;
  HostNames Names{{"192.168.20.15", "laptop"}};
};

TEST_F(UsagePageTest, AnswersRowsWithNamesOrTheReasonOfARefusal) {
  const JsonAnswer day = AnswerUsage(*Recorder, "/api/usage?by=day&address=192.168.20.15", Names);
  EXPECT_EQ(day.Status, 200);
  EXPECT_EQ(boost::json::parse(day.Body),
            boost::json::parse(R"({"by":"day","from":"2026-12-01","to":"2026-12-15","billing_day":1,"quota":1000,"rows":[
              {"address":"192.168.20.15","name":"laptop","period":"2026-12-15","sent":900,"received":0}]})"));
  const JsonAnswer refused = AnswerUsage(*Recorder, "/api/usage?by=year", Names);
  EXPECT_EQ(refused.Status, 400);
  EXPECT_EQ(refused.Body, R"({"error":"by must be day or month, not \"year\""})");
}

// The served page reads the raw target (its query percent-decoded), answers with the recorder's
// status as JSON, and is made in the query lane whatever it asks.
TEST_F(UsagePageTest, TheServedPageAnswersFromTheRecordInTheQueryLane) {
  FakePageSource source;
  source.NameList = Names;
  const RouteTable routes = ServedPages(RouterPages{source, Recorder.get()});
  const Page day = HandleCommandGet("/api/usage?by=d%61y&address=192.168.20.15", routes);
  EXPECT_EQ(day.Status, boost::beast::http::status::ok);
  EXPECT_EQ(day.ContentType, kJsonType);
  EXPECT_EQ(day.ToString(), AnswerUsage(*Recorder, "/api/usage?by=day&address=192.168.20.15", Names).Body);
  const Page refused = HandleCommandGet("/api/usage?by=week", routes);
  EXPECT_EQ(refused.Status, boost::beast::http::status::bad_request);
  EXPECT_EQ(refused.ToString(), R"({"error":"by must be day or month, not \"week\""})");
  EXPECT_TRUE(routes.IsExpensive("/api/usage"));
  EXPECT_TRUE(ServedPages(source).IsExpensive("/api/usage?by=day"));
}

// router=NAME reads the named router's record from any router's page; the
// page's own router is the default.
TEST_F(UsagePageTest, ReadsTheRouterTheQueryNames) {
  FakePageSource main, east;
  main.NameList = Names;
  RouteTable routes;
  MountRoutersPages(routes, {RouterPages{main, Recorder.get(), nullptr, kPeersFromFlows, "main"},
                             RouterPages{east, nullptr, nullptr, kPeersFromFlows, "east"}});
  const std::string own = HandleCommandGet("/api/usage?by=day", routes).ToString();
  struct Case {
    const char* target;
    status code;
    std::string body;  // "": the main router's own answer
  };
  for (const Case& c : {
           Case{"/router/main/api/usage?by=day", status::ok, ""},
           Case{"/router/east/api/usage?by=day&router=main", status::ok, ""},
           Case{"/api/usage?by=day&router=main", status::ok, ""},
           Case{"/router/east/api/usage?by=day", status::not_found, R"({"error":"the service keeps no usage record"})"},
           Case{"/api/usage?by=day&router=east", status::not_found, R"({"error":"the service keeps no usage record"})"},
           Case{"/router/main/api/usage?router=west", status::bad_request,
                R"({"error":"router must be the name of a router of the service, not \"west\""})"},
           Case{"/api/usage?router=", status::bad_request,
                R"({"error":"router must be the name of a router of the service, not \"\""})"},
       }) {
    SCOPED_TRACE(c.target);
    const Page page = HandleCommandGet(c.target, routes);
    EXPECT_EQ(page.Status, c.code);
    EXPECT_EQ(page.ToString(), c.body.empty() ? own : c.body);
  }
}

TEST_F(UsagePageTest, WarningsAndBoundedGauges) {
  const std::vector<QuotaWarning> warnings = QuotaWarningsOf(*Recorder, Names);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Address, "192.168.20.15");
  EXPECT_EQ(warnings[0].Name, "laptop");
  EXPECT_DOUBLE_EQ(warnings[0].Percent, 90.0);
  const std::vector<MetricFamily> families = QuotaMetrics(*Recorder, 2);
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].Name, "flowkeeper_host_quota_bytes");
  EXPECT_EQ(families[1].Name, "flowkeeper_host_period_bytes");
  ASSERT_EQ(families[1].Samples.size(), 2u);  // the two busiest hosts only
  EXPECT_EQ(families[1].Samples[0].Labels.at(0).second, "192.168.20.15");
  EXPECT_EQ(families[1].Samples[0].Value, 900);
  EXPECT_EQ(families[1].Samples[1].Value, 500);
  EXPECT_EQ(families[0].Samples[1].Value, 1000);
}

}  // namespace
}  // namespace flowkeeper
