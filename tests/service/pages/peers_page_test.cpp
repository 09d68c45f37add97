// "/api/peers": the query's errors, unknown hosts, the lists' order and the answer's exact form.
#include "service/pages/peers_page.h"

#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/support/case_name.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kHost = 0xC0A8140F;     // 192.168.20.15, has flows
constexpr uint32_t kQuiet = 0xC0A81420;    // 192.168.20.32, monitored, no flows
const WallTime kStart = WallTime(std::chrono::seconds(1796983200));  // 2026-12-11T10:00:00Z

class PeersPageTest : public testing::Test {
 protected:
  PeersPageTest() {
    const Ipv6Address v6 = {0x2a, 0x00, 0x14, 0x50, 0x40, 0x01, 0x08, 0x2b, 0, 0, 0, 0, 0, 0, 0x20, 0x0e};
    const std::vector<CreditedFlow> flows = {
        {kHost, false, false, 0x08080808, {}, 17, 40000, 53, 300},
        {kHost, true, false, 0x08080808, {}, 17, 40000, 53, 100},
        {kHost, false, false, 0x5DB8D822, {}, 6, 51000, 443, 5000},
        {kHost, true, false, 0x5DB8D822, {}, 6, 51000, 443, 700},
        {kHost, false, true, 0, v6, 17, 50000, 443, 2000},
        {kHost, true, false, 0x0A000001, {}, 6, 22, 60000, 90},
        {kHost, true, false, 0x0A000002, {}, 47, 0, 0, 40},
    };
    Tracker.Credited(flows);
  }

  JsonAnswer Answer(std::string_view target) const {
    return AnswerPeers(Tracker, target, [](uint32_t address) { return address == kHost || address == kQuiet; });
  }

  PeerTracker Tracker{kStart, 46371.5};
};

TEST_F(PeersPageTest, AnswersTheListsLargestFirstInTheirExactForm) {
  const JsonAnswer answer = Answer("/api/peers?address=192.168.20.15&window=today");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body,
            R"({"address":"192.168.20.15","window":"today","from":"2026-12-11T10:00:00Z","to":"2026-12-11T10:00:00Z",)"
            R"("tracked":true,"peers":[{"address":"93.184.216.34","sent":700,"received":5000,"error":0},)"
            R"({"address":"2a00:1450:4001:82b::200e","sent":0,"received":2000,"error":0},)"
            R"({"address":"8.8.8.8","sent":100,"received":300,"error":0},)"
            R"({"address":"10.0.0.1","sent":90,"received":0,"error":0},)"
            R"({"address":"10.0.0.2","sent":40,"received":0,"error":0}],)"
            R"("services":[{"protocol":"tcp","port":443,"name":"https","sent":700,"received":5000,"error":0},)"
            R"({"protocol":"udp","port":443,"name":"quic","sent":0,"received":2000,"error":0},)"
            R"({"protocol":"udp","port":53,"name":"dns","sent":100,"received":300,"error":0},)"
            R"({"protocol":"tcp","port":22,"name":"ssh","sent":90,"received":0,"error":0},)"
            R"({"protocol":"gre","port":0,"name":"","sent":40,"received":0,"error":0}]})");
}

struct QueryCase {
  const char* name;
  const char* Target;
  int Status;
  const char* Body;  // the whole answer, or for 200 its window and lists' lengths as "window peers services"
};

class PeersPageQuery : public PeersPageTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(PeersPageQuery, AnswersOrRefusesWithAReason) {
  const QueryCase& query = GetParam();
  const JsonAnswer answer = Answer(query.Target);
  EXPECT_EQ(answer.Status, query.Status) << answer.Body;
  if (answer.Status != 200) {
    EXPECT_EQ(answer.Body, query.Body);
    return;
  }
  const boost::json::value json = boost::json::parse(answer.Body);
  EXPECT_EQ(std::string(json.at("window").as_string()) + " " + std::to_string(json.at("peers").as_array().size()) +
                " " + std::to_string(json.at("services").as_array().size()),
            query.Body);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, PeersPageQuery,
    testing::ValuesIn(std::vector<QueryCase>{
        {"WindowIs100sWhenNotGiven", "/api/peers?address=192.168.20.15", 200, "100s 5 5"},
        {"Window100s", "/api/peers?window=100s&address=192.168.20.15", 200, "100s 5 5"},
        {"AMonitoredHostWithoutFlowsHasEmptyLists", "/api/peers?address=192.168.20.32&window=today", 200, "today 0 0"},
        {"AddressMissing", "/api/peers?window=today", 400,
         R"({"error":"address must be given: /api/peers?address=192.168.20.15"})"},
        {"AddressNotAnAddress", "/api/peers?address=192.168.20.1500", 400,
         R"({"error":"address must be an IPv4 address like 192.168.20.15"})"},
        {"AddressWithMarkup", "/api/peers?address=%3Cb%3E", 400,
         R"({"error":"address must be an IPv4 address like 192.168.20.15"})"},
        {"WindowUnknown", "/api/peers?address=192.168.20.15&window=week", 400,
         R"({"error":"window must be 100s or today"})"},
        {"HostUnknown", "/api/peers?address=10.1.2.3", 404,
         R"({"error":"10.1.2.3 is not a host the service monitors, and no flow of it was seen today"})"},
    }),
    testsupport::CaseName());

// A monitored host that came when the tracker was full is not a quiet host: the answer says so and why.
TEST(PeersPageCap, AHostBeyondTheCapIsNotTracked) {
  PeerTracker tracker(kStart, 46371.5, 1);
  const std::vector<CreditedFlow> flows = {{kHost, true, false, 0x08080808, {}, 17, 40000, 53, 100},
                                           {kQuiet, true, false, 0x08080808, {}, 17, 40000, 53, 100}};
  tracker.Credited(flows);
  const JsonAnswer answer =
      AnswerPeers(tracker, "/api/peers?address=192.168.20.32", [](uint32_t address) { return address == kQuiet; });
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body,
            R"({"address":"192.168.20.32","window":"100s","from":"2026-12-11T10:00:00Z","to":"2026-12-11T10:00:01Z",)"
            R"("tracked":false,"reason":"the service keeps the peers of at most 1 hosts, and as many were seen before )"
            R"(this one today","peers":[],"services":[]})");
}

// In accounting mode the service keeps no peers: the page says why.
TEST(PeersPageAccounting, SaysThatPeersComeFromFlows) {
  FakePageSource source;
  const Page page = HandleCommandGet("/api/peers?address=192.168.20.15", ServedPages(source));
  EXPECT_EQ(page.Status, boost::beast::http::status::not_found);
  EXPECT_EQ(page.ToString(),
            R"({"error":"peers and services come from flows: the service reads the router's accounting table, )"
            R"x(which has no remote addresses or ports (TrafficSource=Flow gives them)"})x");
}

// With a tracker the page answers from it, its refusals with their status, and knows the hosts of the table.
TEST_F(PeersPageTest, TheServedPageAnswersFromTheTracker) {
  FakePageSource source;
  source.Table = {{kQuiet, 0, 0, 0, 0}};
  const RouteTable routes = ServedPages(RouterPages{source, nullptr, &Tracker});
  const Page refused = HandleCommandGet("/api/peers?address=192.168.20.15&window=x", routes);
  EXPECT_EQ(refused.Status, boost::beast::http::status::bad_request);
  EXPECT_EQ(refused.ToString(), R"({"error":"window must be 100s or today"})");
  const Page found = HandleCommandGet("/api/peers?address=192.168.20.15", routes);
  EXPECT_EQ(found.Status, boost::beast::http::status::ok);
  EXPECT_EQ(found.ToString(), Answer("/api/peers?address=192.168.20.15").Body);
  EXPECT_EQ(HandleCommandGet("/api/peers?address=192.168.20.32", routes).Status, boost::beast::http::status::ok);
  EXPECT_EQ(HandleCommandGet("/api/peers?address=192.168.20.33", routes).Status, boost::beast::http::status::not_found);
}

}  // namespace
}  // namespace flowkeeper
