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

std::string UsageJson(const UsageRequest& request, int billing_day, const UsageSlice& slice, const NameOf& name_of,
                      std::optional<int64_t> quota) {
  // A slice holds up to 50 000 rows: each row is made and serialised on its
  // own, in memory on the stack, instead of one tree of them all.
  boost::json::object head = {{"by", request.By == UsageGrouping::kDay ? "day" : "month"},
                              {"from", FormatDay(request.From)},
                              {"to", FormatDay(request.To)},
                              {"billing_day", billing_day}};
  if (request.Total) head.emplace("group", "total");
  if (request.Top > 0) head.emplace("top", request.Top);
  if (request.Address && quota) head.emplace("quota", *quota);
  if (slice.More && !slice.Rows.empty()) head.emplace("next", NextUsageTarget(request, slice.Rows.back()));
  std::string out;
  out.reserve(128 + slice.Rows.size() * 100);
  boost::json::serializer serializer;
  Append(out, serializer, head);
  out.pop_back();  // the head's closing brace: the rows follow inside it
  out += ",\"rows\":[";
  DayNumber period = 0;
  std::string period_text;
  for (const PeriodUsage& row : slice.Rows) {
    unsigned char storage[1024];
    boost::json::monotonic_resource resource(storage, sizeof storage);  // the heap only past 1 KiB
    boost::json::object item(&resource);
    item.reserve(5);
    if (!request.Total) {
      const std::string address = IPToStr(row.Address);
      item.emplace("address", address);
      item.emplace("name", name_of(address));
    }
    if (request.Top == 0) {
      if (period_text.empty() || row.Period != period) period_text = FormatDay(period = row.Period);
      item.emplace("period", period_text);
    }
    item.emplace("sent", row.Sent);
    item.emplace("received", row.Received);
    if (out.back() != '[') out += ',';
    Append(out, serializer, boost::json::value(std::move(item), &resource));
  }
  out += "]}";
  return out;
}

UsageSlice ReadRequestedUsage(const std::filesystem::path& file, std::string_view router, const UsageRequest& request,
                              int billing_day) {
  const bool by_day = request.By == UsageGrouping::kDay;
  const DayNumber from = by_day ? request.From : BillingMonthStart(request.From, billing_day);
  const DayNumber to = by_day ? request.To : BillingMonthStart(request.To, billing_day);
  if (request.Total) return {ReadUsageTotals(file, router, request.By, from, to, billing_day), false};
  if (request.Top > 0) return {ReadTopHosts(file, router, request.By, from, to, request.Top), false};
  return ReadUsage(file, router, request.By, from, to, request.Address, request.After, kUsageRowLimit);
}

}  // namespace flowkeeper
