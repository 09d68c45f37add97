// The settings of the machine-readable pages.
#pragma once

#include "common/ini_file.h"

namespace flowkeeper {

struct MetricsSettings {
  int HostLimit = 5000;  // MetricsHostLimit: hosts listed on "/metrics" at most

  // Reads [Settings] MetricsHostLimit. Throws std::runtime_error naming the
  // setting when it is no number or negative.
  static MetricsSettings Read(const common::IniFile& settings);
};

}  // namespace flowkeeper
