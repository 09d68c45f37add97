// The requests the HTTP server turned away, as a metric family for "/metrics".
#include "service/pages/access_metrics.h"

namespace flowkeeper {

std::vector<MetricFamily> AccessMetrics(const AccessCounts& counts) {
  const auto sample = [](const char* reason, const std::atomic<std::uint64_t>& count) {
    return MetricSample{{{"reason", reason}}, static_cast<double>(count.load(std::memory_order_relaxed))};
  };
  return {MetricFamily{"flowkeeper_http_refused_total",
                       "Requests turned away: client outside AllowFrom (address), Host not answered to (host), "
                       "wrong credentials (login), no credentials (no_login).",
                       "counter",
                       {sample("address", counts.RefusedAddresses), sample("host", counts.WrongHosts),
                        sample("login", counts.FailedLogins), sample("no_login", counts.MissingLogins)},
                       true}};
}

}  // namespace flowkeeper
