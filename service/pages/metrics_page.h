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

// Per host (at most source.MetricsHostLimit(), the largest totals first)
// the sent and received counters and, for named hosts, an info series with
// the name; how many hosts were left out; the service's poll, page and name
// figures; the extra families of PageSource::ExtraMetrics; build info.
// Every family has HELP and TYPE; label values are valid UTF-8 with
// backslash, double quote and line feed escaped.
Page MetricsPage(const PageSource& source);

// Registers MetricsPage of `source` at "/metrics" under `mount`; `source` must outlive `routes`.
void MountMetricsPage(RouteTable& routes, std::string_view mount, const PageSource& source);

// `value` escaped for a label value: \ -> \\, " -> \", LF -> \n, made UTF-8.
std::string EscapeLabel(std::string_view value);

}  // namespace flowkeeper
