// The parameters of a usage query, checked: grouping, date range, one host.
#pragma once

#include "service/usage/calendar.h"
#include "service/usage/usage_store.h"

#include <optional>
#include <string>

namespace flowkeeper {

struct UsageRequest {
  UsageGrouping By = UsageGrouping::kDay;
  DayNumber From = 0;  // as asked; by month the query covers the billing months of From to To
  DayNumber To = 0;
  std::optional<uint32_t> Address;
};

// Reads the query parameters (each absent or its text): `by` "day" (the
// default) or "month"; `from` and `to` dates "YYYY-MM-DD", `to` by default
// `today`, `from` by default the first day of the billing month of `to` (by
// day) or the day a year before `to` (by month); `address` a dotted IPv4
// address. Throws std::invalid_argument with the reason when a parameter is
// bad, `from` lies after `to`, or the range spans more than `usage_days` days.
UsageRequest ParseUsageRequest(const std::optional<std::string>& by, const std::optional<std::string>& from,
                               const std::optional<std::string>& to, const std::optional<std::string>& address,
                               DayNumber today, int usage_days, int billing_day);

}  // namespace flowkeeper
