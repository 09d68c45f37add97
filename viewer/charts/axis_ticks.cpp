// Round tick steps for the chart axes (1, 2 or 5 times a power of ten) and their label texts.
#include "viewer/charts/axis_ticks.h"

#include <algorithm>
#include <cmath>

namespace flowlens {

double NiceStep(double range, int max_steps, double minimum) {
  const double fallback = minimum > 0 ? minimum : 1;
  if (!(range > 0) || !std::isfinite(range)) return fallback;
  const double rough = range / std::max(1, max_steps);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (const double factor : {1.0, 2.0, 5.0}) {
    // A little slack so that 100 / 5 gives 20 and not 50 through rounding.
    if (factor * power >= rough * (1 - 1e-9)) {
      step = factor * power;
      break;
    }
  }
  return std::max(step, minimum);
}

QString LabelFormat(double step) {
  const int decimals = step >= 1 ? 0 : std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
  return QStringLiteral("%.") + QString::number(decimals) + u'f';
}

}  // namespace flowlens
