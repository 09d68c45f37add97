// Round tick steps for the chart axes (1, 2 or 5 times a power of ten) and their label texts.
#pragma once

#include <QString>

namespace flowlens {

// The smallest step of the form {1, 2, 5} x 10^k that cuts `range` into at
// most `max_steps` steps; `minimum` is the least step allowed (1 for the
// poll axis). A range of 0 or less gives `minimum` when it is above 0, else 1.
double NiceStep(double range, int max_steps, double minimum = 0);

// The printf format of a label at a multiple of `step`: as many decimals as
// the step needs ("%.0f" for whole steps, "%.1f" for 0.5, "%.2f" for 0.05).
QString LabelFormat(double step);

}  // namespace flowlens
