// The flow collector's counters as metric families for "/metrics".
#include "service/pages/flow_metrics.h"

#include "service/traffic/address.h"

#include <string>
#include <utility>

namespace flowkeeper {

namespace {

MetricFamily Single(const char* name, const char* help, uint64_t value) {
  return {name, help, "counter", {{{}, static_cast<double>(value)}}, true};
}

}  // namespace

std::vector<MetricFamily> FlowMetrics(const CollectorTotals& totals, const ArrivalTimes& arrivals) {
  std::vector<MetricFamily> families;
  for (const ExporterCounts::Field& field : ExporterCounts::kFields) {
    MetricFamily family{field.Name, field.Help, "counter", {}, true};
    for (const auto& [address, counts] : totals.Exporters) {
      family.Samples.push_back({{{"exporter", IPToStr(address)}}, static_cast<double>(counts.*field.Member)});
    }
    families.push_back(std::move(family));
  }
  MetricFamily last{"flowkeeper_flow_last_datagram_timestamp_seconds",
                    "Unix time of the newest datagram from the exporter; 0 before the first.", "gauge", {}, true};
  for (const SourceArrival& exporter : arrivals.Exporters) {
    const double seconds =
        exporter.Last ? std::chrono::duration<double>(exporter.Last->Wall.time_since_epoch()).count() : 0.0;
    last.Samples.push_back({{{"exporter", IPToStr(exporter.Address)}}, seconds});
  }
  families.push_back(std::move(last));
  families.push_back(Single("flowkeeper_flow_foreign_datagrams_total",
                            "Datagrams from addresses that are not allowed exporters.", totals.ForeignDatagrams));
  families.push_back(Single("flowkeeper_flow_kernel_dropped_datagrams_total",
                            "Flow datagrams the kernel dropped because the socket's receive buffer was full.",
                            totals.KernelDroppedDatagrams));
  return families;
}

}  // namespace flowkeeper
