// The usage record as the pages show it: "/api/usage", the status page's quota warnings, the quota gauges.
#pragma once

#include "service/http/route_table.h"
#include "service/naming/host_names.h"
#include "service/page_types.h"
#include "service/pages/usage_json.h"
#include "service/pages/page_source.h"
#include "service/pages/status_figures.h"
#include "service/usage/usage_recorder.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// The answer of "/api/usage" for the raw request target (parameters by,
// from, to, address, group, top, after; see ParseUsageRequest): 200 with at
// most kUsageRowLimit rows (see UsageJson), 400 with {"error":reason} for bad
// parameters, 503 when the file cannot be read. Safe from any thread: the
// file is read over a connection of its own. A "next" target points at `next`.
JsonAnswer AnswerUsage(const UsageRecorder& usage, std::string_view target, const HostNames& names,
                       const UsageLink& next = {});

// One router's usage record as "/api/usage" reads it.
struct UsageRouter {
  std::string Name;
  const UsageRecorder* Usage = nullptr;  // none: no usage record is kept
  const PageSource* Hosts = nullptr;     // the names of its hosts
};

// Registers "/api/usage" under `mount`, made in the query lane: AnswerUsage
// of the router that the parameter router=NAME names among `routers` (by
// default routers[own]) with the names of its hosts; 400 with the reason for
// a NAME of no router; a 404 that says so for a router without a usage
// record. What `routers` refer to must outlive `routes`.
void MountUsagePage(RouteTable& routes, std::string_view mount, std::vector<UsageRouter> routers, std::size_t own);

// The hosts at or above 80 % of their quota this billing month.
std::vector<QuotaWarning> QuotaWarningsOf(const UsageRecorder& usage, const HostNames& names);

// flowkeeper_host_quota_bytes and flowkeeper_host_period_bytes of the
// `host_limit` hosts with the most bytes this billing month.
std::vector<MetricFamily> QuotaMetrics(const UsageRecorder& usage, int host_limit);

}  // namespace flowkeeper
