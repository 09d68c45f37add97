// The parameters of a usage query, checked.
#include "service/usage/usage_request.h"

#include "common/dotted_address.h"
#include "service/usage/quotas.h"

#include <algorithm>
#include <charconv>

namespace flowkeeper {

namespace {

using common::Checked;
using common::Refusal;

Checked<DayNumber> DateParameter(const std::optional<std::string>& text, const char* name, DayNumber fallback) {
  if (!text) return fallback;
  const std::optional<DayNumber> day = ParseDay(*text);
  if (!day) return Refusal{std::string(name) + " must be a date written YYYY-MM-DD, not \"" + *text + "\""};
  return *day;
}

Checked<size_t> TopParameter(const std::string& text) {
  size_t top = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), top);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || top < 1 || top > kUsageRowLimit) {
    return Refusal{"top must be a number of hosts from 1 to " + std::to_string(kUsageRowLimit) + ", not \"" + text +
                   "\""};
  }
  return top;
}

Checked<UsageKey> AfterParameter(const std::string& text) {
  const size_t comma = text.find(',');
  const std::optional<DayNumber> period = ParseDay(std::string_view(text).substr(0, comma));
  const std::optional<uint32_t> address =
      comma == std::string::npos ? std::nullopt : common::ParseDottedAddress(text.substr(comma + 1));
  if (!period || !address) {
    return Refusal{"after must be a period and an address written YYYY-MM-DD,ADDRESS, not \"" + text + "\""};
  }
  return UsageKey{*period, *address};
}

}  // namespace

common::Checked<UsageRequest> ParseUsageRequest(const UsageQuery& query, DayNumber today, int usage_days,
                                                int billing_day) {
  UsageRequest request;
  if (query.By && *query.By == "month") {
    request.By = UsageGrouping::kMonth;
  } else if (query.By && *query.By != "day") {
    return Refusal{"by must be day or month, not \"" + *query.By + "\""};
  }
  const Checked<DayNumber> to = DateParameter(query.To, "to", today);
  if (!to) return Refusal{to.Reason()};
  request.To = *to;
  const DayNumber default_from = request.By == UsageGrouping::kDay
                                     ? BillingMonthStart(request.To, billing_day)
                                     : request.To - std::min(usage_days, 366) + 1;
  const Checked<DayNumber> from = DateParameter(query.From, "from", default_from);
  if (!from) return Refusal{from.Reason()};
  request.From = *from;
  if (request.From > request.To) {
    return Refusal{"from (" + FormatDay(request.From) + ") lies after to (" + FormatDay(request.To) + ")"};
  }
  const int span = request.To - request.From + 1;
  if (span > usage_days) {
    return Refusal{"the range from " + FormatDay(request.From) + " to " + FormatDay(request.To) + " spans " +
                   std::to_string(span) + " days; at most " + std::to_string(usage_days) + " (UsageDays) are kept"};
  }
  if (query.Address) {
    request.Address = common::ParseDottedAddress(*query.Address);
    if (!request.Address) return Refusal{"address must be an IPv4 address, not \"" + *query.Address + "\""};
  }
  if (query.Group && *query.Group == "total") {
    request.Total = true;
  } else if (query.Group && *query.Group != "host") {
    return Refusal{"group must be host or total, not \"" + *query.Group + "\""};
  }
  if (query.Top) {
    const Checked<size_t> top = TopParameter(*query.Top);
    if (!top) return Refusal{top.Reason()};
    request.Top = *top;
  }
  if (query.After) {
    const Checked<UsageKey> after = AfterParameter(*query.After);
    if (!after) return Refusal{after.Reason()};
    request.After = *after;
  }
  if ((request.Address ? 1 : 0) + (request.Total ? 1 : 0) + (request.Top > 0 ? 1 : 0) > 1) {
    return Refusal{"address, group=total and top ask for different answers: give one of them"};
  }
  if (request.After && (request.Total || request.Top > 0)) {
    return Refusal{"after continues rows per host; totals and top hosts come whole"};
  }
  return request;
}

}  // namespace flowkeeper
