// Several routers in one route table: each router's pages under its prefix, the main router's at
// the plain paths too, "/api/routers", and the 404 of an unknown router.
#include "service/pages/routers_page.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

#include "service/http/answer.h"
#include "service/http/json_page.h"
#include "service/pages/page_counters.h"
#include "service/pages/routes.h"
#include "tests/service/pages/fake_page_source.h"

namespace flowkeeper {
namespace {

using boost::beast::http::status;

class RoutersPagesTest : public testing::Test {
 protected:
  RoutersPagesTest() {
    main.AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.1.15,1,2,3,4<BR />\r");
    main.Table = {{0xC0A8010F, 100, 200, 3000, 4000}, {0xC0A80102, 10, 20, 300, 400}};
    main.NameList = {{"192.168.1.15", "laptop"}};
    main.NamesConfigured = true;
    main.Figures.Version = "1.0.0";
    main.Figures.TrafficSource = "Accounting";
    main.Figures.Hosts = 2;
    main.Figures.Stale = false;
    main.Figures.LastSuccess = WallTime(std::chrono::seconds(1797552000));  // 2026-12-18T00:00:00Z
    // The other branch counts the same private range: its 192.168.1.15 is another host.
    east.AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.1.15,7,8,9,10<BR />\r");
    east.Table = {{0xC0A8010F, 7, 8, 9, 10}};
    east.Figures.Version = "1.0.0";
    east.Figures.TrafficSource = "Flow";
    east.Figures.Hosts = 1;
    east.Figures.Stale = true;  // its flows fell silent
    MountRoutersPages(routes, Routers());
    MountServicePages(routes, main);
  }
  std::vector<RouterPages> Routers() const {
    return {RouterPages{main, nullptr, nullptr, kPeersFromFlows, "main"},
            RouterPages{east, nullptr, nullptr, kPeersNotKept, "east"}};
  }
  std::string Body(const std::string& target) const { return MakeAnswer(target, "", routes).Body.ToString(); }

  FakePageSource main, east;
  RouteTable routes;
};

const char* const kRouterTargets[] = {"/",          "/historysize",       "/history",
                                      "/ip",        "/average/3",         "/api/status",
                                      "/api/hosts", "/api/hosts?window=x", "/api/history?since=0",
                                      "/api/usage?by=day", "/api/peers?address=192.168.1.15", "/api/nothing"};

TEST_F(RoutersPagesTest, TheMainRouterGivesTheSameBytesAtItsPlainPathsAndUnderItsName) {
  for (const std::string target : kRouterTargets) {
    SCOPED_TRACE(target);
    const Answer plain = MakeAnswer(target, "deflate", routes);
    const Answer mounted = MakeAnswer("/router/main" + target, "deflate", routes);
    EXPECT_EQ(AnswerHead(mounted, true), AnswerHead(plain, true));
    EXPECT_EQ(mounted.Body.ToString(), plain.Body.ToString());
    EXPECT_EQ(routes.IsExpensive("/router/main" + target), routes.IsExpensive(target));
  }
}

TEST_F(RoutersPagesTest, EachRouterServesItsOwnTable) {
  struct Case {
    const char* target;
    const char* main_has;  // in main's page, not in east's
    const char* east_has;  // in east's page, not in main's
  };
  for (const Case c : {Case{"/", "1,2,3,4", "7,8,9,10"},
                       Case{"/api/hosts", "laptop", "\"send_total\":9"},
                       Case{"/api/history", "\"send_speed\":1", "\"send_speed\":7"},
                       Case{"/api/status", "\"Accounting\"", "\"Flow\""},
                       Case{"/api/peers?address=192.168.1.15", "flows", "not kept"},
                       Case{"/metrics", "3000", "} 9\n"}}) {
    SCOPED_TRACE(c.target);
    const std::string of_main = Body("/router/main" + std::string(c.target));
    const std::string of_east = Body("/router/east" + std::string(c.target));
    EXPECT_NE(of_main.find(c.main_has), std::string::npos) << of_main;
    EXPECT_EQ(of_east.find(c.main_has), std::string::npos) << of_east;
    EXPECT_NE(of_east.find(c.east_has), std::string::npos) << of_east;
    EXPECT_EQ(of_main.find(c.east_has), std::string::npos) << of_main;
  }
  // The plain "/metrics" lists both routers; each router's own lists it alone.
  const std::string every = Body("/metrics");
  EXPECT_NE(every.find("flowkeeper_hosts{router=\"main\"} 2\nflowkeeper_hosts{router=\"east\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(Body("/router/east/metrics").find("router=\"main\""), std::string::npos);
}

TEST_F(RoutersPagesTest, ListsTheRoutersMainFirstWithTheirFigures) {
  const Page page = HandleCommandGet("/api/routers", routes);
  EXPECT_EQ(page.Status, status::ok);
  EXPECT_EQ(page.ContentType, kJsonType);
  EXPECT_EQ(boost::json::parse(page.ToString()), boost::json::parse(R"({"routers":[
      {"name":"main","source":"accounting","hosts":2,"send_speed":110,"recv_speed":220,"send_total":3300,
       "recv_total":4400,"last_poll":"2026-12-18T00:00:00Z","ok":true},
      {"name":"east","source":"flow","hosts":1,"send_speed":7,"recv_speed":8,"send_total":9,"recv_total":10,
       "last_poll":null,"ok":false}]})"));
}

TEST_F(RoutersPagesTest, AnUnknownRouterIsA404ThatNamesIt) {
  for (const std::string target : {"/router/west/", "/router/west/api/hosts", "/router/Main/", "/router/"}) {
    SCOPED_TRACE(target);
    const Page page = HandleCommandGet(target, routes);
    EXPECT_EQ(page.Status, status::not_found);
    const std::string body = page.ToString();
    EXPECT_EQ(body.find('\n'), body.size() - 1) << body;  // one line
    EXPECT_NE(body.find("No router is named \"" + target.substr(8, target.find('/', 8) - 8) + "\""), std::string::npos)
        << body;
    EXPECT_NE(body.find("routers are main, east."), std::string::npos) << body;
  }
  // A known router's path of no page is the service's not-found page.
  EXPECT_NE(Body("/router/east/nothing").find("'/router/east/nothing' not found"), std::string::npos);
}

TEST_F(RoutersPagesTest, TwoRoutersOfOneNameCannotBeMounted) {
  RouteTable twice;
  EXPECT_THROW(MountRoutersPages(twice, {RouterPages{main, nullptr, nullptr, kPeersFromFlows, "east"},
                                         RouterPages{east, nullptr, nullptr, kPeersFromFlows, "east"}}),
               std::logic_error);
  RouteTable none;
  EXPECT_THROW(MountRoutersPages(none, {}), std::logic_error);
}

// A router's page counts as the page it is, not as "other".
TEST(PageKindTest, ARoutersPageCountsAsItsKind) {
  struct Case {
    const char* path;
    PageKind kind;
  };
  for (const Case c : {Case{"/router/east/", PageKind::Live}, Case{"/router/east/api/hosts", PageKind::ApiHosts},
                       Case{"/router/main/average/3", PageKind::Average},
                       Case{"/router/east/metrics", PageKind::Metrics},
                       Case{"/router/east", PageKind::Other}, Case{"/router/east/api/usage", PageKind::Other},
                       Case{"/api/history", PageKind::ApiHistory}}) {
    EXPECT_EQ(PageKindOf(c.path), c.kind) << c.path;
  }
}

}  // namespace
}  // namespace flowkeeper
