// The settings of the machine-readable pages.
#include "service/pages/metrics_settings.h"

#include <stdexcept>
#include <string>

namespace flowkeeper {

MetricsSettings MetricsSettings::Read(const common::IniFile& settings) {
  MetricsSettings metrics;
  metrics.HostLimit = settings.ReadInteger("Settings", "MetricsHostLimit", metrics.HostLimit);
  if (metrics.HostLimit < 0) {
    throw std::runtime_error("MetricsHostLimit must be 0 or more (hosts listed on /metrics), not " +
                             std::to_string(metrics.HostLimit));
  }
  return metrics;
}

}  // namespace flowkeeper
