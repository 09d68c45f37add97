// The sampling in force per flow exporter, as "/metrics" and "/api/status" show it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "service/flow/sampling_table.h"
#include "service/pages/status_figures.h"

namespace flowkeeper {

// flowkeeper_flow_sampling_interval, a gauge per exporter (label "exporter"):
// the packets each counted packet stands for, 1 when every packet is counted.
MetricFamily SamplingMetric(const std::map<uint32_t, ExporterSampling>& exporters);

// The same figures, with where each rate came from, for the status page.
std::vector<ExporterSamplingFigure> SamplingFigures(const std::map<uint32_t, ExporterSampling>& exporters);

}  // namespace flowkeeper
