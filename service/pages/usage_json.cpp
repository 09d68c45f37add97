// The JSON form of a usage query's answer, serialised by Boost.JSON.
#include "service/pages/usage_json.h"

#include "service/traffic/address.h"

#include <boost/json.hpp>

namespace flowkeeper {

namespace {

// The request target at `link` that asks for the rows of `request` after `last`.
std::string NextUsageTarget(const UsageRequest& request, const PeriodUsage& last, const UsageLink& link) {
  std::string target = link.Path + "?by=";
  target.append(request.By == UsageGrouping::kDay ? "day" : "month");
  target.append("&from=").append(FormatDay(request.From)).append("&to=").append(FormatDay(request.To));
  if (request.Address) target.append("&address=").append(IPToStr(*request.Address));
  target.append("&after=").append(FormatDay(last.Period)).append(",").append(IPToStr(last.Address));
  if (!link.Router.empty()) target.append("&router=").append(link.Router);
  return target;
}

// Appends the serialised `value` to `out`.
void Append(std::string& out, boost::json::serializer& serializer, const boost::json::value& value) {
  serializer.reset(&value);
  char chunk[1024];
  while (!serializer.done()) out.append(serializer.read(chunk));
}

}  // namespace

std::string UsageJson(const UsageRequest& request, int billing_day, const UsageSlice& slice, const NameOf& name_of,
                      std::optional<int64_t> quota, const UsageLink& next) {
  // A slice holds up to 50 000 rows: each row is made and serialised on its
  // own, in memory on the stack, instead of one tree of them all.
  boost::json::object head = {{"by", request.By == UsageGrouping::kDay ? "day" : "month"},
                              {"from", FormatDay(request.From)},
                              {"to", FormatDay(request.To)},
                              {"billing_day", billing_day}};
  if (request.Total) head.emplace("group", "total");
  if (request.Top > 0) head.emplace("top", request.Top);
  if (request.Address && quota) head.emplace("quota", *quota);
  if (slice.More && !slice.Rows.empty()) head.emplace("next", NextUsageTarget(request, slice.Rows.back(), next));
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

}  // namespace flowkeeper
