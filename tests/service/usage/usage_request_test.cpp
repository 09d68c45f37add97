// Usage queries: parameters checked with reasons.
#include "service/usage/usage_request.h"

#include <gtest/gtest.h>

namespace flowkeeper {
namespace {

using Text = std::optional<std::string>;
const DayNumber kToday = *ParseDay("2026-12-15");

UsageRequest Parse(Text by, Text from, Text to, Text address = std::nullopt, int billing_day = 1) {
  return *ParseUsageRequest(UsageQuery{by, from, to, address, {}, {}, {}}, kToday, 400, billing_day);
}

TEST(UsageRequest, DefaultsAndRanges) {
  struct Case {
    const char* name;
    UsageRequest request;
    UsageGrouping by;
    const char* from;
    const char* to;
  };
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
  EXPECT_EQ(Parse({}, {}, {}, "192.168.20.15").Address, 0xC0A8140Fu);
  const UsageRequest top = *ParseUsageRequest(UsageQuery{.Top = "10"}, kToday, 400, 1);
  EXPECT_EQ(top.Top, 10u);
  EXPECT_TRUE(ParseUsageRequest(UsageQuery{.Group = "total"}, kToday, 400, 1)->Total);
  const UsageRequest after = *ParseUsageRequest(UsageQuery{.After = "2026-12-02,10.0.0.9"}, kToday, 400, 1);
  ASSERT_TRUE(after.After);
  EXPECT_EQ(after.After->Period, *ParseDay("2026-12-02"));
  EXPECT_EQ(after.After->Address, 0x0A000009u);
}

TEST(UsageRequest, BadParametersGiveTheirReason) {
  struct Case {
    UsageQuery query;
    const char* reason;
  };
  const Case cases[] = {
      {{.By = "week"}, "by must be day or month, not \"week\""},
      {{.From = "2026-02-30"}, "from must be a date written YYYY-MM-DD, not \"2026-02-30\""},
      {{.To = "yesterday"}, "to must be a date written YYYY-MM-DD, not \"yesterday\""},
      {{.From = "2026-12-16", .To = "2026-12-15"}, "from (2026-12-16) lies after to (2026-12-15)"},
      {{.From = "2025-11-10", .To = "2026-12-15"},
       "the range from 2025-11-10 to 2026-12-15 spans 401 days; at most 400 (UsageDays) are kept"},
      {{.Address = "192.168.20"}, "address must be an IPv4 address, not \"192.168.20\""},
      {{.Group = "day"}, "group must be host or total, not \"day\""},
      {{.Top = "0"}, "top must be a number of hosts from 1 to 50000, not \"0\""},
      {{.Top = "50001"}, "top must be a number of hosts from 1 to 50000, not \"50001\""},
      {{.Top = "1e3"}, "top must be a number of hosts from 1 to 50000, not \"1e3\""},
      {{.After = "2026-12-02"}, "after must be a period and an address written YYYY-MM-DD,ADDRESS, not \"2026-12-02\""},
      {{.Address = "10.0.0.1", .Group = "total"},
       "address, group=total and top ask for different answers: give one of them"},
      {{.Group = "total", .Top = "5"}, "address, group=total and top ask for different answers: give one of them"},
      {{.Top = "5", .After = "2026-12-02,10.0.0.1"}, "after continues rows per host; totals and top hosts come whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const common::Checked<UsageRequest> request = ParseUsageRequest(c.query, kToday, 400, 1);
    ASSERT_FALSE(request) << "accepted";
    EXPECT_EQ(request.Reason(), c.reason);
  }
}

}  // namespace
}  // namespace flowkeeper
