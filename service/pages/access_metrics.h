// The requests the HTTP server turned away, as a metric family for "/metrics".
#pragma once

#include <vector>

#include "service/http/access_rules.h"
#include "service/page_types.h"

namespace flowkeeper {

// flowkeeper_http_refused_total{reason}: "address" (403, outside AllowFrom),
// "host" (421, a Host not answered to), "login" (401, wrong credentials) and
// "no_login" (401, none sent).
std::vector<MetricFamily> AccessMetrics(const AccessCounts& counts);

}  // namespace flowkeeper
