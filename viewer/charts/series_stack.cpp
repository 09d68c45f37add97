// Series bookkeeping of one stacked chart: PlotHost, FindSeries, PadSeries, ColourSeries.
#include "viewer/charts/series_stack.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "viewer/charts/series_palette.h"
#include "viewer/charts/str_to_ip.h"

namespace flowlens {
namespace {

// Inserts `point` after every point with an X not above its own, so the
// points stay in ascending X order.
void AddPoint(std::vector<ChartPoint>& points, ChartPoint point) {
  auto at = std::upper_bound(points.begin(), points.end(), point.X,
                             [](double x, const ChartPoint& p) { return x < p.X; });
  points.insert(at, point);
}

}  // namespace

void SeriesStack::PlotHost(int position, std::string_view name, std::string_view address, double value,
                           double poll_count) {
  int index = FindSeries(address);
  if (index == -1) {
    if (List.size() == static_cast<size_t>(kMaxSeries)) {
      index = kTakeOverIndex;
    } else {
      index = static_cast<int>(List.size());
      StackSeries made;
      made.Colour = SeriesPalette[List.size()];  // the automatic colour, until ColourSeries
      List.push_back(std::move(made));
    }
  }
  StackSeries& series = List[static_cast<size_t>(index)];
  AddPoint(series.Points, {poll_count, value});
  series.Tag = StrToIP(address);
  series.Title = name.empty() ? address : name;
  if (series.Points.size() > kMaxPoints) {
    series.Points.erase(series.Points.begin(), series.Points.end() - kMaxPoints);
  }
  if (index == position) return;
  if (position < 0 || position >= static_cast<int>(List.size())) {
    throw std::out_of_range("Cannot move the series of " + series.Title + " to stack position " +
                            std::to_string(position) + ": the chart has " + std::to_string(List.size()) +
                            " series");
  }
  auto from = List.begin() + index;
  auto to = List.begin() + position;
  if (index < position) {
    std::rotate(from, from + 1, to + 1);
  } else {
    std::rotate(to, from, from + 1);
  }
}

int SeriesStack::FindSeries(std::string_view address) const {
  const uint32_t tag = StrToIP(address);
  auto found = std::find_if(List.begin(), List.end(), [tag](const StackSeries& s) { return s.Tag == tag; });
  return found == List.end() ? -1 : static_cast<int>(found - List.begin());
}

void SeriesStack::PadSeries(double poll_count) {
  for (StackSeries& series : List) {
    while (series.Points.size() < kMaxPoints) {
      AddPoint(series.Points, {poll_count - static_cast<double>(series.Points.size()) - 1, 0});
    }
  }
}

void SeriesStack::ColourSeries() {
  for (size_t i = 0; i < List.size(); ++i) List[i].Colour = SeriesPalette[i];
}

void SeriesStack::Clear() { List.clear(); }

}  // namespace flowlens
