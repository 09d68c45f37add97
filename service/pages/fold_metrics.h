// The flow fold's figures as metric families for "/metrics".
#pragma once

#include <vector>

#include "service/flow/flow_fold.h"
#include "service/pages/status_figures.h"

namespace flowkeeper {

// IPv6 bytes and records credited to no host, IPv6 flows waiting for their
// device, and flows whose speeds were not spread.
std::vector<MetricFamily> FoldMetrics(const FoldCounters& counters);

}  // namespace flowkeeper
