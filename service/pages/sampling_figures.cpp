// The sampling in force per flow exporter, as the pages show it.
#include "service/pages/sampling_figures.h"

#include "service/traffic/address.h"

namespace flowkeeper {

MetricFamily SamplingMetric(const std::map<uint32_t, ExporterSampling>& exporters) {
  MetricFamily family{"flowkeeper_flow_sampling_interval",
                      "Packets each counted packet of the exporter stands for: its flows' bytes are multiplied by it.",
                      "gauge",
                      {},
                      true};
  for (const auto& [address, sampling] : exporters) {
    family.Samples.push_back({{{"exporter", IPToStr(address)}}, sampling.Interval});
  }
  return family;
}

std::vector<ExporterSamplingFigure> SamplingFigures(const std::map<uint32_t, ExporterSampling>& exporters) {
  std::vector<ExporterSamplingFigure> figures;
  for (const auto& [address, sampling] : exporters) {
    figures.push_back({IPToStr(address), sampling.Interval, SamplingSourceName(sampling.From)});
  }
  return figures;
}

}  // namespace flowkeeper
