// Usage queries: parameters checked with reasons, and the JSON answer.
#include "service/usage/usage_json.h"
#include "service/usage/usage_request.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace flowkeeper {
namespace {

using Text = std::optional<std::string>;
// A fixed today makes every default range below repeatable.
const DayNumber kToday = *ParseDay("2026-12-15");

UsageRequest Parse(Text by, Text from, Text to, Text address = std::nullopt, int billing_day = 1) {
  // 400 is the number of days kept, which the range error calls UsageDays; the billing day
  // defaults to 1.
  return ParseUsageRequest(by, from, to, address, kToday, 400, billing_day);
}

TEST(UsageRequest, DefaultsAndRanges) {
  struct Case {
    const char* name;
    UsageRequest request;
    UsageGrouping by;
    const char* from;
    const char* to;
  };
  // With billing day 20 and today the 15th, the current billing month began on 20 Nov; 2025-11-11
  // to 2026-12-15 counts 400 days including both ends, just within the limit.
  const Case cases[] = {
      {"nothing given: this billing month by day", Parse({}, {}, {}), UsageGrouping::kDay, "2026-12-01", "2026-12-15"},
      {"billing day 20", Parse({}, {}, {}, {}, 20), UsageGrouping::kDay, "2026-11-20", "2026-12-15"},
      {"by month: a year back", Parse("month", {}, {}), UsageGrouping::kMonth, "2025-12-15", "2026-12-15"},
      {"given dates", Parse("day", "2026-01-01", "2026-01-31"), UsageGrouping::kDay, "2026-01-01", "2026-01-31"},
      {"400 days", Parse("day", "2025-11-11", "2026-12-15"), UsageGrouping::kDay, "2025-11-11", "2026-12-15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.By, c.by);
    EXPECT_EQ(FormatDay(c.request.From), c.from);
    EXPECT_EQ(FormatDay(c.request.To), c.to);
  }
  // The address comes back as a host-order number, here the value of 192.168.20.15.
  EXPECT_EQ(Parse({}, {}, {}, "192.168.20.15").Address, 0xC0A8140Fu);
}

// Each bad parameter throws std::invalid_argument with the exact text; 2026-02-30 has the right
// shape but is no real date and is refused the same way, and 2025-11-10 makes the range one day
// too long (401).
TEST(UsageRequest, BadParametersGiveTheirReason) {
  struct Case {
    Text by, from, to, address;
    const char* reason;
  };
  const Case cases[] = {
      {"week", {}, {}, {}, "by must be day or month, not \"week\""},
      {{}, "2026-02-30", {}, {}, "from must be a date written YYYY-MM-DD, not \"2026-02-30\""},
      {{}, {}, "yesterday", {}, "to must be a date written YYYY-MM-DD, not \"yesterday\""},
      {{}, "2026-12-16", "2026-12-15", {}, "from (2026-12-16) lies after to (2026-12-15)"},
      {{}, "2025-11-10", "2026-12-15", {},
       "the range from 2025-11-10 to 2026-12-15 spans 401 days; at most 400 (UsageDays) are kept"},
      {{}, {}, {}, "192.168.20", "address must be an IPv4 address, not \"192.168.20\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      Parse(c.by, c.from, c.to, c.address);
      // Reached only if Parse returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.reason);
    }
  }
}

// The billing day in the answer is the one passed to UsageJson (15), not the request's default of
// 1; the lookup's name is JSON-escaped, and an address it does not know gets an empty name.
TEST(UsageJson, RowsWithNamesAndPeriods) {
  const UsageRequest request = Parse("month", "2026-11-01", "2026-12-15");
  const std::vector<PeriodUsage> rows = {{*ParseDay("2026-11-15"), 0xC0A8140F, 10, 20},
                                         {*ParseDay("2026-12-15"), 0xC0A81420, 30, 40}};
  const std::string json = UsageJson(request, 15, rows, [](const std::string& address) {
    return address == "192.168.20.15" ? std::string("laptop \"A\"") : std::string();
  });
  // Both sides are parsed before comparing, so key order and whitespace do not matter.
  EXPECT_EQ(boost::json::parse(json),
            boost::json::parse(R"({"by":"month","from":"2026-11-01","to":"2026-12-15","billing_day":15,"rows":[
              {"address":"192.168.20.15","name":"laptop \"A\"","period":"2026-11-15","sent":10,"received":20},
              {"address":"192.168.20.32","name":"","period":"2026-12-15","sent":30,"received":40}]})"));
}

}  // namespace
}  // namespace flowkeeper
