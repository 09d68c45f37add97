// The drawn shape of a stacked chart: each series as the band between the
// running sum below it and the running sum including it.
#pragma once

#include <vector>

#include "viewer/charts/series_stack.h"

namespace flowlens {

// The band of one series, point for point at the series' own X values.
struct Band {
  std::vector<ChartPoint> Lower;  // sum of the series below at each X
  std::vector<ChartPoint> Upper;  // Lower + the series' own Y
};

struct StackShape {
  std::vector<Band> Bands;  // one per series, in stack order
  double TopOfStack = 0;    // maximum over X of the sum of all series; 0 without points
  double MinX = 0;          // X range of all points; both 0 without points
  double MaxX = 0;
};

// Stacks the series by X: a series without a point at some X adds nothing there.
StackShape DeriveBands(const std::vector<StackSeries>& series);

// The index of the band that contains (x, y), read between its points as
// drawn (straight lines); -1 when none does. An empty band (Lower = Upper)
// contains nothing.
int BandAt(const std::vector<Band>& bands, double x, double y);

}  // namespace flowlens
