// The JSON form of a usage query's answer, serialised by Boost.JSON.
#include "service/usage/usage_json.h"

#include "service/traffic/address.h"

#include <boost/json.hpp>

namespace flowkeeper {

namespace {

// Appends the serialised `value` to `out`.
void Append(std::string& out, boost::json::serializer& serializer, const boost::json::value& value) {
  serializer.reset(&value);
  char chunk[1024];
  while (!serializer.done()) out.append(serializer.read(chunk));
}

}  // namespace

std::string UsageJson(const UsageRequest& request, int billing_day, const std::vector<PeriodUsage>& rows,
                      const NameOf& name_of) {
  // A year of months of every host is a quarter of a million rows: each row
  // is made and serialised on its own, in memory on the stack, instead of one
  // tree of them all.
  const boost::json::value head = {{"by", request.By == UsageGrouping::kDay ? "day" : "month"},
                                   {"from", FormatDay(request.From)},
                                   {"to", FormatDay(request.To)},
                                   {"billing_day", billing_day}};
  std::string out;
  out.reserve(128 + rows.size() * 100);
  boost::json::serializer serializer;
  Append(out, serializer, head);
  out.pop_back();  // the head's closing brace: the rows follow inside it
  out += ",\"rows\":[";
  DayNumber period = 0;
  std::string period_text;
  for (const PeriodUsage& row : rows) {
    if (period_text.empty() || row.Period != period) period_text = FormatDay(period = row.Period);
    const std::string address = IPToStr(row.Address);
    unsigned char storage[1024];
    boost::json::monotonic_resource resource(storage, sizeof storage);  // the heap only past 1 KiB
    boost::json::object item(&resource);
    item.reserve(5);
    item.emplace("address", address);
    item.emplace("name", name_of(address));
    item.emplace("period", period_text);
    item.emplace("sent", row.Sent);
    item.emplace("received", row.Received);
    if (out.back() != '[') out += ',';
    Append(out, serializer, boost::json::value(std::move(item), &resource));
  }
  out += "]}";
  return out;
}

std::vector<PeriodUsage> ReadRequestedUsage(const std::filesystem::path& file, const UsageRequest& request,
                                            int billing_day) {
  if (request.By == UsageGrouping::kDay) return ReadUsage(file, request.By, request.From, request.To, request.Address);
  return ReadUsage(file, request.By, BillingMonthStart(request.From, billing_day),
                   BillingMonthStart(request.To, billing_day), request.Address);
}

}  // namespace flowkeeper
