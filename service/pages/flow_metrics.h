// The flow collector's counters as metric families for "/metrics".
#pragma once

#include "service/flow/collector_counters.h"
#include "service/flow/flow_arrivals.h"
#include "service/pages/status_figures.h"

#include <vector>

namespace flowkeeper {

// Counters per exporter (label "exporter", its IPv4 address; the families
// of ExporterCounts::kFields), the last datagram of every configured
// exporter (0 until the first, so that a router that never sent shows), and
// for the collector as a whole: foreign datagrams and datagrams the kernel
// dropped.
std::vector<MetricFamily> FlowMetrics(const CollectorTotals& totals, const ArrivalTimes& arrivals);

}  // namespace flowkeeper
