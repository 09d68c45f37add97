// The JSON answer of a usage query: rows with names and periods, totals, top hosts, a host's quota.
#include "service/pages/usage_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace flowkeeper {
namespace {

const DayNumber kToday = *ParseDay("2026-12-15");

UsageRequest Parse(std::optional<std::string> by, std::optional<std::string> from, std::optional<std::string> to,
                   std::optional<std::string> address = std::nullopt) {
  return *ParseUsageRequest(UsageQuery{by, from, to, address, {}, {}, {}}, kToday, 400, 1);
}

TEST(UsageJson, RowsWithNamesAndPeriods) {
  const UsageRequest request = Parse("month", "2026-11-01", "2026-12-15");
  const std::vector<PeriodUsage> rows = {{*ParseDay("2026-11-15"), 0xC0A8140F, 10, 20},
                                         {*ParseDay("2026-12-15"), 0xC0A81420, 30, 40}};
  const std::string json = UsageJson(request, 15, {rows, true}, [](const std::string& address) {
    return address == "192.168.20.15" ? std::string("laptop \"A\"") : std::string();
  });
  EXPECT_EQ(boost::json::parse(json),
            boost::json::parse(R"({"by":"month","from":"2026-11-01","to":"2026-12-15","billing_day":15,
              "next":"/api/usage?by=month&from=2026-11-01&to=2026-12-15&after=2026-12-15,192.168.20.32","rows":[
              {"address":"192.168.20.15","name":"laptop \"A\"","period":"2026-11-15","sent":10,"received":20},
              {"address":"192.168.20.32","name":"","period":"2026-12-15","sent":30,"received":40}]})"));
}

// The next rows are asked at the page that was asked, of the router it named.
TEST(UsageJson, TheNextTargetKeepsTheRoutersPathAndName) {
  const UsageRequest request = Parse("day", "2026-12-01", "2026-12-15");
  const std::vector<PeriodUsage> rows = {{*ParseDay("2026-12-15"), 0xC0A81420, 30, 40}};
  const auto no_name = [](const std::string&) { return std::string(); };
  EXPECT_EQ(boost::json::parse(UsageJson(request, 1, {rows, true}, no_name, std::nullopt,
                                         UsageLink{"/router/east/api/usage", "main"}))
                .at("next"),
            "/router/east/api/usage?by=day&from=2026-12-01&to=2026-12-15&after=2026-12-15,192.168.20.32&router=main");
}

TEST(UsageJson, TotalsAndTopHostsCarryWhatTheyAreOnly) {
  const std::vector<PeriodUsage> rows = {{*ParseDay("2026-12-14"), 0xC0A8140F, 10, 20}};
  const auto no_name = [](const std::string&) { return std::string("laptop"); };
  UsageRequest request = *ParseUsageRequest(UsageQuery{.Group = "total"}, kToday, 400, 1);
  EXPECT_EQ(boost::json::parse(UsageJson(request, 1, {rows, false}, no_name)),
            boost::json::parse(R"({"by":"day","from":"2026-12-01","to":"2026-12-15","billing_day":1,"group":"total",
              "rows":[{"period":"2026-12-14","sent":10,"received":20}]})"));
  request = *ParseUsageRequest(UsageQuery{.Top = "3"}, kToday, 400, 1);
  EXPECT_EQ(boost::json::parse(UsageJson(request, 1, {rows, false}, no_name)),
            boost::json::parse(R"({"by":"day","from":"2026-12-01","to":"2026-12-15","billing_day":1,"top":3,
              "rows":[{"address":"192.168.20.15","name":"laptop","sent":10,"received":20}]})"));
}

// A host's quota goes with its own rows only: totals and top hosts have no one host to give it for.
TEST(UsageJson, QuotaGoesWithOneHostsRows) {
  const std::vector<PeriodUsage> rows = {{*ParseDay("2026-12-14"), 0xC0A8140F, 10, 20}};
  const auto no_name = [](const std::string&) { return std::string(); };
  const boost::json::value host = boost::json::parse(
      UsageJson(Parse({}, {}, {}, "192.168.20.15"), 1, {rows, false}, no_name, int64_t{50000000000}));
  EXPECT_EQ(host.at("quota"), 50000000000);
  EXPECT_FALSE(boost::json::parse(UsageJson(Parse({}, {}, {}, "192.168.20.15"), 1, {rows, false}, no_name))
                   .as_object()
                   .contains("quota"));
  const UsageRequest total = *ParseUsageRequest(UsageQuery{.Group = "total"}, kToday, 400, 1);
  EXPECT_FALSE(boost::json::parse(UsageJson(total, 1, {rows, false}, no_name, int64_t{5})).as_object().contains("quota"));
}

}  // namespace
}  // namespace flowkeeper
