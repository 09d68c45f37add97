// The settings of the machine-readable pages.
#include "service/pages/metrics_settings.h"

#include "service/settings_section.h"

#include <limits>

namespace flowkeeper {

MetricsSettings MetricsSettings::Read(const common::IniFile& settings) {
  MetricsSettings metrics;
  metrics.HostLimit = settings.ReadNumber(kSettingsSection, "MetricsHostLimit", metrics.HostLimit,
                                         {0, std::numeric_limits<int32_t>::max(), "a number of hosts"});
  return metrics;
}

}  // namespace flowkeeper
