// The "/metrics" page: the host table and the service's own figures in the Prometheus text format 0.0.4.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/http/page.h"
#include "service/http/route_table.h"
#include "service/pages/page_source.h"

namespace flowkeeper {

constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// One router as "/metrics" lists it: its name, the value of its series'
// `router` label, and what its pages read.
struct MetricsRouter {
  std::string Name;
  const PageSource& Source;
};

// For every router of `routers` (the main router first, at least one), per
// host (at most its Source.MetricsHostLimit(), the largest totals first) the
// sent and received counters and, for named hosts, an info series with the
// name; how many hosts were left out; its poll, name and table figures; the
// extra families of its PageSource::ExtraMetrics. Every series of a router
// carries its `router` label; the answer counters, the families marked
// MetricFamily::ServiceWide and the build info do not (the first router's
// are the service's). A family lists every router's samples in router order.
// Every family has HELP and TYPE; label values are valid UTF-8 with
// backslash, double quote and line feed escaped.
Page MetricsPage(const std::vector<MetricsRouter>& routers);

// Registers MetricsPage of `routers` at "/metrics" under `mount`; what they
// refer to must outlive `routes`. Throws std::logic_error without a router.
void MountMetricsPage(RouteTable& routes, std::string_view mount, std::vector<MetricsRouter> routers);

// `value` escaped for a label value: \ -> \\, " -> \", LF -> \n, made UTF-8.
std::string EscapeLabel(std::string_view value);

}  // namespace flowkeeper
