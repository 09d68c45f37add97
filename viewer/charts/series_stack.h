// The series of one stacked traffic chart: which host is drawn at which stack
// position, with its last 100 points, tag, title and colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

// One point of a series: X = the PollCount of its table, Y = the speed in chart units.
struct ChartPoint {
  double X = 0;
  double Y = 0;
};

// One area series of a chart.
struct StackSeries {
  uint32_t Tag = 0;                // StrToIP of the host's address
  std::string Title;               // the host's name, or its address when it has none
  std::vector<ChartPoint> Points;  // ascending X, at most kMaxPoints
  uint32_t Colour = 0;             // 0xRRGGBB
};

// The ordered series list of one chart; index = stack position (0 lies on the
// axis). Holds at most kMaxSeries series. Series are only ever added, moved,
// taken over or all cleared together. Not thread-safe: the GUI thread owns it.
class SeriesStack {
 public:
  static constexpr int kMaxSeries = 30;
  static constexpr int kMaxPoints = 100;
  static constexpr int kTakeOverIndex = 28;  // the series a new host takes over on a full chart

  // One point (X = poll_count, Y = value) for the host at stack `position`:
  // finds its series by address, or takes over the series at index 28 when
  // the chart is full, or appends a new one; sets tag and title, keeps the
  // newest 100 points and moves the series to `position`.
  // Throws std::out_of_range when `position` is not an index of the list
  // (then the point, tag and title have already been set).
  void PlotHost(int position, std::string_view name, std::string_view address, double value, double poll_count);

  // Index of the first series whose tag is StrToIP(address); -1 when none.
  int FindSeries(std::string_view address) const;

  // Fills every series with fewer than 100 points with zero points to the
  // left: each added point has X = poll_count - (its point count) - 1.
  void PadSeries(double poll_count);

  // Series i gets the colour of SeriesPalette entry i.
  void ColourSeries();

  // Removes every series.
  void Clear();

  const std::vector<StackSeries>& Series() const { return List; }

 private:
  std::vector<StackSeries> List;
};

}  // namespace flowlens
