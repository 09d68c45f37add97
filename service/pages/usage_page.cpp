// The usage record as the pages show it.
#include "service/pages/usage_page.h"

#include "common/utf8.h"
#include "service/http/json_page.h"
#include "service/http/request_path.h"
#include "service/traffic/address.h"
#include "service/pages/usage_json.h"

#include <algorithm>

namespace flowkeeper {

namespace {

std::string NameIn(const HostNames& names, const std::string& address) {
  const auto found = names.find(address);
  return found == names.end() ? std::string() : common::ToUtf8(found->second);
}

}  // namespace

JsonAnswer AnswerUsage(const UsageRecorder& usage, std::string_view target, const HostNames& names,
                       const UsageLink& next) {
  const UsageQuery query{QueryParameter(target, "by"),      QueryParameter(target, "from"),
                         QueryParameter(target, "to"),      QueryParameter(target, "address"),
                         QueryParameter(target, "group"),   QueryParameter(target, "top"),
                         QueryParameter(target, "after")};
  const common::Checked<UsageRequest> checked =
      ParseUsageRequest(query, usage.Today(), usage.Days(), usage.MonthStartDay());
  if (!checked) return {400, ErrorJson(checked.Reason())};
  const UsageRequest& request = *checked;
  try {
    const UsageSlice slice = ReadRequestedUsage(usage.File(), usage.Router(), request, usage.MonthStartDay());
    const std::optional<int64_t> quota = request.Address ? usage.Quotas().QuotaOf(*request.Address) : std::nullopt;
    return {200, UsageJson(request, usage.MonthStartDay(), slice,
                           [&names](const std::string& address) { return NameIn(names, address); }, quota, next)};
  } catch (const SqliteError& error) {
    return {503, ErrorJson(std::string("the usage file cannot be read: ") + error.what())};
  }
}

void MountUsagePage(RouteTable& routes, std::string_view mount, std::vector<UsageRouter> routers, std::size_t own) {
  const auto expensive = [](const RouteRequest&) { return true; };
  const std::string path = std::string(mount) + "/api/usage";
  routes.Add(
      mount, "/api/usage",
      [routers = std::move(routers), own, path](const RouteRequest& request) {
        const std::optional<std::string> named = QueryParameter(request.Target, "router");
        const auto chosen = named ? std::find_if(routers.begin(), routers.end(),
                                                 [&named](const UsageRouter& router) { return router.Name == *named; })
                                  : routers.begin() + static_cast<std::ptrdiff_t>(own);
        if (chosen == routers.end()) {
          return ErrorPage(
              boost::beast::http::status::bad_request,
              "router must be the name of a router of the service, not \"" + common::ToUtf8(*named) + "\"");
        }
        if (chosen->Usage == nullptr) {
          return ErrorPage(boost::beast::http::status::not_found, "the service keeps no usage record");
        }
        JsonAnswer answer = AnswerUsage(*chosen->Usage, request.Target, *chosen->Hosts->Names(),
                                        UsageLink{path, named ? chosen->Name : std::string()});
        return JsonPage(std::move(answer.Body), static_cast<boost::beast::http::status>(answer.Status));
      },
      expensive);
}

std::vector<QuotaWarning> QuotaWarningsOf(const UsageRecorder& usage, const HostNames& names) {
  std::vector<QuotaWarning> warnings;
  for (const QuotaState& host : usage.Quotas().Warnings()) {
    const std::string address = IPToStr(host.Address);
    const auto name = names.find(address);
    warnings.push_back({address, name == names.end() ? std::string() : name->second, host.QuotaBytes,
                        host.PeriodBytes, host.Percent()});
  }
  return warnings;
}

std::vector<MetricFamily> QuotaMetrics(const UsageRecorder& usage, int host_limit) {
  std::vector<QuotaState> hosts = usage.Quotas().Hosts();
  std::sort(hosts.begin(), hosts.end(),
            [](const QuotaState& a, const QuotaState& b) { return a.PeriodBytes > b.PeriodBytes; });
  hosts.resize(std::min(hosts.size(), static_cast<size_t>(std::max(0, host_limit))));
  MetricFamily quota{"flowkeeper_host_quota_bytes", "The host's quota for the billing month (bytes).", "gauge", {}};
  MetricFamily period{"flowkeeper_host_period_bytes",
                      "Bytes the host sent and received in the current billing month.", "gauge", {}};
  for (const QuotaState& host : hosts) {
    const std::vector<std::pair<std::string, std::string>> labels = {{"address", IPToStr(host.Address)}};
    quota.Samples.push_back({labels, static_cast<double>(host.QuotaBytes)});
    period.Samples.push_back({labels, static_cast<double>(host.PeriodBytes)});
  }
  return {quota, period};
}

}  // namespace flowkeeper
