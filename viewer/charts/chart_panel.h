// Panel2: the stacked download chart (ChartIn) above the upload chart (ChartOut).
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace flowlens {

class ChartView;
class SeriesStack;

enum class ChartSide { In, Out };  // In = ChartIn (receive speeds), Out = ChartOut (send speeds)

// The figures LayoutCharts works with, as Button1Click shows them.
struct LayoutFigures {
  int Panel2Height = 0;
  int ChartInHeight = 0;
  int ChartOutHeight = 0;
  int ChartInMarginTop = 0;
  int ChartInChartHeight = 0;
  int ChartOutMarginBottom = 0;
  int ChartOutChartHeight = 0;
  int ChartOutTickLength = 0;
  int ChartOutLabelsSize = 0;
};

// The two charts and their series bookkeeping. Only the GUI thread uses it.
// The main window owns one, calls InitChartLayout once from FormCreate, feeds
// it from UpdateTraffic and calls ColourSeries and LayoutCharts after each tick.
class ChartPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ChartPanel(QWidget* parent = nullptr);
  ~ChartPanel() override;

  void InitChartLayout();
  // One point (X = poll_count, Y = value) for the host at stack `position`
  // (0 to 29); finds, takes over or makes its series and moves it there.
  // REQUIRES: one table names each series tag once and asks for contiguous
  // positions. The plots of BuildTableView (host_table.h) guarantee both, so
  // a table naming one address twice never reaches the charts twice. A call
  // that breaks this throws std::out_of_range; the caller ends its tick.
  void PlotHost(ChartSide chart, int position, const QString& name, const QString& address, double value,
                double poll_count);
  void PadSeries(ChartSide chart, double poll_count);
  void ColourSeries(ChartSide chart);
  // Removes every series from ChartIn, then from ChartOut.
  void ClearSeries();
  void LayoutCharts();
  // Left-axis titles "Download (k" + unit + ")" and "Upload (k" + unit + ")".
  void SetUnitCaptions(const QString& unit_item_text);
  // Line-capacity maxima (in chart units); `fixed` = "Show full line capacity".
  // Ends with LayoutCharts.
  void SetCapacity(bool fixed, double in_maximum, double out_maximum);
  // "Show Legend"; ends with LayoutCharts.
  void SetLegendShown(bool shown);
  LayoutFigures Figures() const;
  // The least width at which both charts show their axis labels whole (the
  // left axis' title and labels, the bottom axis' labels, the right margin or
  // the legend). Narrower charts elide their labels.
  int ReadableWidth() const;

  // The chart widget (object name "ChartIn" or "ChartOut") and its series, for
  // inspection; the panel owns both.
  ChartView* Chart(ChartSide chart) const;
  const SeriesStack& Stack(ChartSide chart) const;

 signals:
  // The title of the series under the mouse, or an empty text over empty area.
  void SeriesHovered(const QString& title);

 protected:
  // Panel2Resize.
  void resizeEvent(QResizeEvent* event) override;

 private:
  // ChartOut at the bottom with its current height, ChartIn above it.
  void PlaceCharts();

  class Impl;
  std::unique_ptr<Impl> Private;
};

}  // namespace flowlens
