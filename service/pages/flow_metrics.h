// The flow collector's counters as metric families for "/metrics".
#pragma once

#include "service/flow/collector_counters.h"
#include "service/http/status_figures.h"

#include <vector>

namespace flowkeeper {

// Counters per exporter (label "exporter", its IPv4 address; the families
// of ExporterCounts::kFields) and for the collector as a whole: foreign
// datagrams, flows dropped because a tick did not take them in time and
// datagrams the kernel dropped.
std::vector<MetricFamily> FlowMetrics(const CollectorTotals& totals);

}  // namespace flowkeeper
