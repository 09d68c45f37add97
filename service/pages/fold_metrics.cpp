// The flow fold's figures as metric families for "/metrics".
#include "service/pages/fold_metrics.h"

namespace flowkeeper {

std::vector<MetricFamily> FoldMetrics(const FoldCounters& counters) {
  const auto one = [](const char* name, const char* help, const char* type, double value) {
    return MetricFamily{name, help, type, {{{}, value}}};
  };
  return {
      one("flowkeeper_flow_ipv6_unattributed_bytes_total",
          "Bytes of IPv6 flows credited to no host: link-local, or no device known for them within 30 s.", "counter",
          static_cast<double>(counters.Ipv6UnattributedBytes)),
      one("flowkeeper_flow_ipv6_unattributed_records_total", "IPv6 flow records credited to no host.", "counter",
          static_cast<double>(counters.Ipv6UnattributedRecords)),
      one("flowkeeper_flow_ipv6_waiting_records", "IPv6 flows waiting for the router's tables to name their device.",
          "gauge", static_cast<double>(counters.Ipv6Waiting)),
      one("flowkeeper_flow_spread_at_once_records_total",
          "Flows whose bytes entered the speeds at once: the memory for spreading speeds was full.", "counter",
          static_cast<double>(counters.ShownAtOnce)),
  };
}

}  // namespace flowkeeper
