// The flow collector's counters as metric families for "/metrics".
#pragma once

#include "service/flow/collector_counters.h"
#include "service/http/status_figures.h"

#include <vector>

namespace flowkeeper {

// Counters per exporter (label "exporter", its IPv4 address) and for the
// collector as a whole: datagrams, records, drops, sequence losses, data
// before its template, IPv6 records and bytes, foreign datagrams and flows
// dropped because a tick did not take them in time.
std::vector<MetricFamily> FlowMetrics(const CollectorTotals& totals);

}  // namespace flowkeeper
