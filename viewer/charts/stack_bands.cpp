// Band derivation and hit test of a stacked chart.
#include "viewer/charts/stack_bands.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace flowlens {
namespace {

// The value at `x` of the polyline through `points` (ascending X); false when
// `x` lies outside its X range.
bool ValueAt(const std::vector<ChartPoint>& points, double x, double& value) {
  if (points.empty() || x < points.front().X || x > points.back().X) return false;
  auto after = std::lower_bound(points.begin(), points.end(), x,
                                [](const ChartPoint& p, double v) { return p.X < v; });
  if (after->X == x || after == points.begin()) {
    value = after->Y;
    return true;
  }
  const ChartPoint& a = *(after - 1);
  const ChartPoint& b = *after;
  value = a.Y + (b.Y - a.Y) * (x - a.X) / (b.X - a.X);
  return true;
}

}  // namespace

StackShape DeriveBands(const std::vector<StackSeries>& series) {
  StackShape shape;
  shape.Bands.resize(series.size());
  std::unordered_map<double, double> running;  // X -> sum of the series stacked so far
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -min_x;
  for (size_t i = 0; i < series.size(); ++i) {
    const std::vector<ChartPoint>& points = series[i].Points;
    Band& band = shape.Bands[i];
    band.Lower.reserve(points.size());
    band.Upper.reserve(points.size());
    for (const ChartPoint& p : points) {
      auto found = running.find(p.X);
      const double lower = found == running.end() ? 0 : found->second;
      band.Lower.push_back({p.X, lower});
      band.Upper.push_back({p.X, lower + p.Y});
    }
    // Added after the whole series, so two points of one series at the same X
    // both start from the series below.
    for (const ChartPoint& p : points) running[p.X] += p.Y;
    if (!points.empty()) {
      min_x = std::min(min_x, points.front().X);
      max_x = std::max(max_x, points.back().X);
    }
  }
  for (const auto& [x, sum] : running) shape.TopOfStack = std::max(shape.TopOfStack, sum);
  if (min_x <= max_x) {
    shape.MinX = min_x;
    shape.MaxX = max_x;
  }
  return shape;
}

int BandAt(const std::vector<Band>& bands, double x, double y) {
  for (int i = static_cast<int>(bands.size()) - 1; i >= 0; --i) {
    double lower = 0;
    double upper = 0;
    const Band& band = bands[static_cast<size_t>(i)];
    if (!ValueAt(band.Lower, x, lower) || !ValueAt(band.Upper, x, upper)) continue;
    if (std::min(lower, upper) <= y && y <= std::max(lower, upper) && lower != upper) return i;
  }
  return -1;
}

}  // namespace flowlens
