// The JSON form of a usage query's answer, serialised by Boost.JSON.
#include "service/usage/usage_json.h"

#include "service/traffic/address.h"

#include <boost/json.hpp>

namespace flowkeeper {

std::string UsageJson(const UsageRequest& request, int billing_day, const std::vector<PeriodUsage>& rows,
                      const NameOf& name_of) {
  // One arena for the whole answer: a year of months of every host is a
  // quarter of a million small objects.
  boost::json::monotonic_resource arena;
  boost::json::array list(&arena);
  list.reserve(rows.size());
  DayNumber period = 0;
  std::string period_text;
  for (const PeriodUsage& row : rows) {
    if (period_text.empty() || row.Period != period) period_text = FormatDay(period = row.Period);
    const std::string address = IPToStr(row.Address);
    boost::json::object& item = list.emplace_back(boost::json::object(&arena)).get_object();
    item.reserve(5);
    item.emplace("address", address);
    item.emplace("name", name_of(address));
    item.emplace("period", period_text);
    item.emplace("sent", row.Sent);
    item.emplace("received", row.Received);
  }
  boost::json::object answer(&arena);
  answer.emplace("by", request.By == UsageGrouping::kDay ? "day" : "month");
  answer.emplace("from", FormatDay(request.From));
  answer.emplace("to", FormatDay(request.To));
  answer.emplace("billing_day", billing_day);
  answer.emplace("rows", std::move(list));
  return boost::json::serialize(answer);
}

std::vector<PeriodUsage> ReadRequestedUsage(const std::filesystem::path& file, const UsageRequest& request,
                                            int billing_day) {
  if (request.By == UsageGrouping::kDay) return ReadUsage(file, request.By, request.From, request.To, request.Address);
  return ReadUsage(file, request.By, BillingMonthStart(request.From, billing_day),
                   BillingMonthStart(request.To, billing_day), request.Address);
}

}  // namespace flowkeeper
