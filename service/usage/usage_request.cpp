// The parameters of a usage query, checked.
#include "service/usage/usage_request.h"

#include "common/dotted_address.h"

#include <algorithm>
#include <stdexcept>

namespace flowkeeper {

namespace {

DayNumber DateParameter(const std::optional<std::string>& text, const char* name, DayNumber fallback) {
  if (!text) return fallback;
  const std::optional<DayNumber> day = ParseDay(*text);
  if (!day) {
    throw std::invalid_argument(std::string(name) + " must be a date written YYYY-MM-DD, not \"" + *text + "\"");
  }
  return *day;
}

}  // namespace

UsageRequest ParseUsageRequest(const std::optional<std::string>& by, const std::optional<std::string>& from,
                               const std::optional<std::string>& to, const std::optional<std::string>& address,
                               DayNumber today, int usage_days, int billing_day) {
  UsageRequest request;
  if (by && *by == "month") {
    request.By = UsageGrouping::kMonth;
  } else if (by && *by != "day") {
    throw std::invalid_argument("by must be day or month, not \"" + *by + "\"");
  }
  request.To = DateParameter(to, "to", today);
  const DayNumber default_from = request.By == UsageGrouping::kDay
                                     ? BillingMonthStart(request.To, billing_day)
                                     : request.To - std::min(usage_days, 366) + 1;
  request.From = DateParameter(from, "from", default_from);
  if (request.From > request.To) {
    throw std::invalid_argument("from (" + FormatDay(request.From) + ") lies after to (" + FormatDay(request.To) + ")");
  }
  const int span = request.To - request.From + 1;
  if (span > usage_days) {
    throw std::invalid_argument("the range from " + FormatDay(request.From) + " to " + FormatDay(request.To) +
                                " spans " + std::to_string(span) + " days; at most " + std::to_string(usage_days) +
                                " (UsageDays) are kept");
  }
  if (address) {
    request.Address = common::ParseDottedAddress(*address);
    if (!request.Address) throw std::invalid_argument("address must be an IPv4 address, not \"" + *address + "\"");
  }
  return request;
}

}  // namespace flowkeeper
