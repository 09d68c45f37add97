// The parameters of a usage query, checked: grouping, date range, one host, totals, top hosts, continuation.
#pragma once

#include "common/checked.h"
#include "service/usage/calendar.h"
#include "service/usage/usage_store.h"

#include <cstddef>
#include <optional>
#include <string>

namespace flowkeeper {

// No answer of "/api/usage" holds more rows than this; a longer one ends
// with the query that gives the rest.
constexpr size_t kUsageRowLimit = 50000;

// The query parameters as given, each absent or its percent-decoded text.
struct UsageQuery {
  std::optional<std::string> By{};
  std::optional<std::string> From{};
  std::optional<std::string> To{};
  std::optional<std::string> Address{};
  std::optional<std::string> Group{};
  std::optional<std::string> Top{};
  std::optional<std::string> After{};
};

struct UsageRequest {
  UsageGrouping By = UsageGrouping::kDay;
  DayNumber From = 0;  // as asked; by month the query covers the billing months of From to To
  DayNumber To = 0;
  std::optional<uint32_t> Address;
  bool Total = false;            // every host's bytes added up per period
  size_t Top = 0;                // > 0: the Top hosts with the most bytes over the range
  std::optional<UsageKey> After;  // only the rows after this one
};

// Reads the query: `by` "day" (the default) or "month"; `from` and `to`
// dates "YYYY-MM-DD", `to` by default `today`, `from` by default the first
// day of the billing month of `to` (by day) or the day a year before `to`
// (by month); `address` a dotted IPv4 address; `group` "host" (the default)
// or "total"; `top` a number of hosts from 1 to kUsageRowLimit; `after`
// "YYYY-MM-DD,ADDRESS", the period and address of the last row already
// received. `address`, `group=total` and `top` exclude each other, `after`
// goes with rows per host only. A refusal with the reason when a parameter is
// bad, `from` lies after `to`, or the range spans more than `usage_days` days.
common::Checked<UsageRequest> ParseUsageRequest(const UsageQuery& query, DayNumber today, int usage_days,
                                                int billing_day);

}  // namespace flowkeeper
