// One stacked area chart (ChartIn or ChartOut): its series model, its pixel
// margins, axes and legend, and the series under the mouse.
#pragma once

#include <QChartView>
#include <QMargins>
#include <QRectF>
#include <QString>

#include <vector>

#include "viewer/charts/chart_panel.h"
#include "viewer/charts/series_stack.h"
#include "viewer/charts/stack_bands.h"

QT_BEGIN_NAMESPACE
class QAreaSeries;
class QGraphicsSimpleTextItem;
class QValueAxis;
QT_END_NAMESPACE

namespace flowlens {

// The chart keeps its series in a SeriesStack and draws series i as a
// QAreaSeries between the bands DeriveBands gives. Every change of the model
// marks the drawing stale; Sync() brings it up to date, either when the event
// loop next runs or when called (LayoutCharts calls it). The Qt series are
// reused position by position, their points replaced, and only rebuilt after
// Clear. Only the GUI thread uses it.
class ChartView : public QChartView {
  Q_OBJECT

 public:
  static constexpr int kLeftLabelsSize = 45;   // width of the left axis' labels area
  static constexpr int kAxisTitleSpace = 16;   // width of the left axis' title, left of the labels
  static constexpr int kBottomAxisGap = 6;     // ticks and spacing between plot and bottom labels
  static constexpr int kLegendLeftGap = 20;    // legend left edge = plot right edge + this
  static constexpr int kLabelRoom = 7;         // half a left-axis label, kept free above and below the plot
  // Least plot height: two left-axis labels (0 and one step) drawn whole.
  static constexpr int kMinimumPlotHeight = 24;

  ChartView(ChartSide side, QWidget* parent);
  ~ChartView() override;

  // Model operations (see SeriesStack); each marks the drawing stale.
  void PlotHost(int position, const QString& name, const QString& address, double value, double poll_count);
  void PadSeries(double poll_count);
  void ColourSeries();
  void Clear();
  const SeriesStack& Stack() const { return Model; }

  // Derives the bands and updates the Qt series and the axes when stale.
  void Sync();

  // Pixel margins: space around the plotting area with its axis labels.
  QMargins Margins() const { return PixelMargins; }
  void SetMargins(const QMargins& margins);
  // Height of the bottom axis' labels area (0 when the bottom axis is hidden).
  int BottomLabelsSize() const { return BottomLabels; }
  int BottomTickLength() const { return BottomTicks; }
  // The plotting rectangle in widget pixels, from the size and the margins.
  QRectF PlotRect() const;

  void SetAxisTitle(const QString& title);
  QString AxisTitle() const;
  // The unit of the values, as the tooltip shows it ("kbits/s").
  void SetUnit(const QString& unit) { Unit = unit; }
  // Left axis: automatic maximum = top of the stack, or the fixed maximum.
  void SetMaximum(bool automatic, double maximum);
  bool AutomaticMaximum() const { return Automatic; }
  double FixedMaximum() const { return Fixed; }
  // The maximum Y of the drawn stack (after Sync). REQUIRES: Sync() ran since the last change.
  double TopOfStack() const { return Shape.TopOfStack; }
  // The left axis' maximum as drawn.
  double AxisMaximum() const;

  void SetLegendTop(int top);
  void SetLegendShown(bool shown);
  bool LegendShown() const { return ShowLegend; }
  // Left edge of the legend (plot right + 20), in widget pixels.
  double LegendLeft() const;

 signals:
  void SeriesHovered(const QString& title);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void MarkStale();
  void ApplyGeometry();
  void UpdateAxes();
  // The bottom axis' range: the X range of all points, at least 1 wide.
  double MinimumX() const;
  double MaximumX() const;
  void RelayoutLegend();
  void AddAreaSeries();
  struct Hover {
    int Series = -1;  // index into the stack; -1 over empty area
    double Value = 0; // the series' value at the nearest poll
  };
  // The series under a widget point.
  Hover HoverAt(QPointF point) const;

  SeriesStack Model;
  StackShape Shape;  // bands of the last Sync
  bool Stale = false;
  bool SyncQueued = false;

  QMargins PixelMargins;
  int BottomLabels = 0;
  int BottomTicks = 0;
  bool Automatic = true;
  double Fixed = 0;
  int LegendTop = 0;
  bool ShowLegend = false;
  QString Unit;

  // Owned by the chart, which the view owns.
  QChart* Chart = nullptr;
  QValueAxis* AxisX = nullptr;
  QValueAxis* AxisY = nullptr;
  QGraphicsSimpleTextItem* LegendTitle = nullptr;
  std::vector<QAreaSeries*> Areas;  // Areas[i] draws Model.Series()[i]
};

}  // namespace flowlens
