// The usage record as the pages show it: "/api/usage", the status page's quota warnings, the quota gauges.
#pragma once

#include "service/http/route_table.h"
#include "service/naming/host_names.h"
#include "service/page_types.h"
#include "service/pages/page_source.h"
#include "service/pages/status_figures.h"
#include "service/usage/usage_recorder.h"

#include <string_view>
#include <vector>

namespace flowkeeper {

// The answer of "/api/usage" for the raw request target (parameters by,
// from, to, address, group, top, after; see ParseUsageRequest): 200 with at
// most kUsageRowLimit rows (see UsageJson), 400 with {"error":reason} for bad
// parameters, 503 when the file cannot be read. Safe from any thread: the
// file is read over a connection of its own.
JsonAnswer AnswerUsage(const UsageRecorder& usage, std::string_view target, const HostNames& names);

// Registers "/api/usage" under `mount`, made in the query lane: AnswerUsage
// of `usage` with the names of `hosts`, or without a usage record (null) a
// 404 that says so. `usage` and `hosts` must outlive `routes`.
void MountUsagePage(RouteTable& routes, std::string_view mount, const UsageRecorder* usage, const PageSource& hosts);

// The hosts at or above 80 % of their quota this billing month.
std::vector<QuotaWarning> QuotaWarningsOf(const UsageRecorder& usage, const HostNames& names);

// flowkeeper_host_quota_bytes and flowkeeper_host_period_bytes of the
// `host_limit` hosts with the most bytes this billing month.
std::vector<MetricFamily> QuotaMetrics(const UsageRecorder& usage, int host_limit);

}  // namespace flowkeeper
