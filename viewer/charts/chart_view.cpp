// One stacked area chart drawn with Qt Charts from its series model.
#include "viewer/charts/chart_view.h"

#include <QAreaSeries>
#include <QEvent>
#include <QFont>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QHelpEvent>
#include <QLegend>
#include <QLineSeries>
#include <QList>
#include <QLocale>
#include <QMouseEvent>
#include <QPointF>
#include <QSignalBlocker>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "viewer/charts/axis_ticks.h"
#include "viewer/charts/series_palette.h"

namespace flowlens {
namespace {

constexpr int kLegendWidth = 160;
// Vertical room one left-axis label needs; a short chart shows fewer labels rather than elided ones.
constexpr double kPixelsPerYLabel = 30;
constexpr int kMaxXSteps = 5;
constexpr int kAxisTitlePixels = 11;
constexpr int kAxisLabelPixels = 10;
constexpr char kLegendTitle[] = "Computer:";

QFont PixelFont(int pixels) {
  QFont font;
  font.setPixelSize(pixels);
  return font;
}

QList<QPointF> ToQt(const std::vector<ChartPoint>& points) {
  QList<QPointF> list;
  list.reserve(static_cast<qsizetype>(points.size()));
  for (const ChartPoint& p : points) list.append(QPointF(p.X, p.Y));
  return list;
}

void SetAxisFonts(QValueAxis* axis) {
  axis->setLabelsFont(PixelFont(kAxisLabelPixels));
  axis->setTitleFont(PixelFont(kAxisTitlePixels));
}

}  // namespace

ChartView::ChartView(ChartSide side, QWidget* parent)
    : QChartView(new QChart, parent) {  // the view owns its chart
  Chart = chart();
  setObjectName(side == ChartSide::In ? "ChartIn" : "ChartOut");
  setFrameShape(QFrame::NoFrame);
  // The panel sets the heights (never below a readable plot): the minimum
  // the chart derives from its axes would otherwise override them.
  Chart->setMinimumSize(0, 0);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  Chart->setBackgroundRoundness(0);
  Chart->setBackgroundVisible(false);
  setBackgroundBrush(Qt::white);
  Chart->setAnimationOptions(QChart::NoAnimation);

  AxisX = new QValueAxis(Chart);
  AxisY = new QValueAxis(Chart);
  Chart->addAxis(AxisX, Qt::AlignBottom);  // the chart owns its axes
  Chart->addAxis(AxisY, Qt::AlignLeft);
  SetAxisFonts(AxisX);
  SetAxisFonts(AxisY);
  // Labels at round values: multiples of a 1-2-5 step from 0.
  for (QValueAxis* axis : {AxisX, AxisY}) {
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setMinorTickCount(0);
  }
  AxisX->setTitleVisible(false);
  AxisX->setLabelFormat("%.0f");
  AxisY->setReverse(side == ChartSide::Out);

  if (side == ChartSide::In) {
    PixelMargins = QMargins(10, 3, 10, 0);
    AxisX->setLineVisible(false);
    AxisX->setLabelsVisible(false);
  } else {
    PixelMargins = QMargins(20, 0, 10, 10);
    BottomLabels = 15;
    BottomTicks = 3;
  }

  QLegend* legend = Chart->legend();
  legend->setAlignment(Qt::AlignLeft);
  legend->detachFromChart();
  legend->setFont(PixelFont(kAxisLabelPixels));
  legend->hide();
  LegendTitle = new QGraphicsSimpleTextItem(kLegendTitle, Chart);  // owned by the chart
  LegendTitle->setFont(PixelFont(kAxisTitlePixels));
  LegendTitle->hide();

  UpdateAxes();
  ApplyGeometry();
}

ChartView::~ChartView() = default;

void ChartView::PlotHost(int position, const QString& name, const QString& address, double value,
                         double poll_count) {
  MarkStale();
  Model.PlotHost(position, name.toStdString(), address.toStdString(), value, poll_count);
}

void ChartView::PadSeries(double poll_count) {
  MarkStale();
  Model.PadSeries(poll_count);
}

void ChartView::ColourSeries() {
  MarkStale();
  Model.ColourSeries();
}

void ChartView::Clear() {
  MarkStale();
  Model.Clear();
  Shape = StackShape();
  Chart->removeAllSeries();
  Areas.clear();
}

void ChartView::MarkStale() {
  Stale = true;
  if (SyncQueued) return;
  SyncQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        SyncQueued = false;
        Sync();
      },
      Qt::QueuedConnection);
}

void ChartView::Sync() {
  if (!Stale) return;
  Stale = false;
  Shape = DeriveBands(Model.Series());
  const std::vector<StackSeries>& series = Model.Series();
  const bool adding = Areas.size() < series.size();
  while (Areas.size() < series.size()) AddAreaSeries();
  // A change of the axes' ranges makes Qt Charts recompute every series from
  // its points; the points are then replaced quietly to save a second pass.
  const bool rescaling = AxisX->min() != MinimumX() || AxisX->max() != MaximumX() || AxisY->max() != AxisMaximum();
  for (size_t i = 0; i < series.size(); ++i) {
    QAreaSeries* area = Areas[i];
    const QSignalBlocker quiet_upper(rescaling ? area->upperSeries() : nullptr);
    const QSignalBlocker quiet_lower(rescaling ? area->lowerSeries() : nullptr);
    area->upperSeries()->replace(ToQt(Shape.Bands[i].Upper));
    area->lowerSeries()->replace(ToQt(Shape.Bands[i].Lower));
    const QString title = QString::fromStdString(series[i].Title);
    if (area->name() != title) area->setName(title);
    const QColor colour = RgbToColor(series[i].Colour);
    if (area->color() != colour) area->setColor(colour);
  }
  UpdateAxes();
  if (adding && ShowLegend) RelayoutLegend();
}

void ChartView::AddAreaSeries() {
  auto* area = new QAreaSeries(Chart);
  // The line series belong to the area series as QObject children.
  area->setUpperSeries(new QLineSeries(area));
  area->setLowerSeries(new QLineSeries(area));
  area->setPen(Qt::NoPen);
  Areas.push_back(area);
  Chart->addSeries(area);  // the chart owns its series
  area->attachAxis(AxisX);
  area->attachAxis(AxisY);
}

double ChartView::MinimumX() const { return Shape.MinX < Shape.MaxX ? Shape.MinX : Shape.MaxX - 1; }

double ChartView::MaximumX() const { return Shape.MaxX; }

void ChartView::UpdateAxes() {
  AxisX->setRange(MinimumX(), MaximumX());
  AxisX->setTickInterval(NiceStep(MaximumX() - MinimumX(), kMaxXSteps, 1));
  const double maximum = AxisMaximum();
  const int y_steps = std::clamp(static_cast<int>(PlotRect().height() / kPixelsPerYLabel), 1, 4);
  const double step = NiceStep(maximum, y_steps);
  AxisY->setTickInterval(step);
  AxisY->setLabelFormat(LabelFormat(step));
  AxisY->setRange(0, maximum);
}

double ChartView::AxisMaximum() const {
  const double maximum = Automatic ? Shape.TopOfStack : Fixed;
  return maximum > 0 ? maximum : 1;  // an axis needs a range; 1 stands in for an empty chart
}

QRectF ChartView::PlotRect() const {
  const int bottom_axis = BottomLabels > 0 ? BottomLabels + kBottomAxisGap : 0;
  const double left = PixelMargins.left() + kAxisTitleSpace + kLeftLabelsSize;
  // Room for half a left-axis label above and below the plot, so the labels
  // at both ends are drawn whole; below ChartOut the bottom axis gives it.
  const double top = PixelMargins.top() + kLabelRoom;
  const double right = width() - PixelMargins.right();
  const double bottom = height() - PixelMargins.bottom() - (BottomLabels > 0 ? bottom_axis : kLabelRoom);
  return QRectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
}

void ChartView::RelayoutLegend() {
  // A detached legend shows its entries only from a layout pass made while
  // it is visible, and hides them whenever a series is added.
  QGraphicsLayout* layout = Chart->legend()->layout();
  layout->invalidate();
  layout->activate();
}

double ChartView::LegendLeft() const { return PlotRect().right() + kLegendLeftGap; }

void ChartView::ApplyGeometry() {
  const QRectF plot = PlotRect();
  UpdateAxes();  // the number of labels follows the plot's height
  Chart->setPlotArea(plot);
  Chart->layout()->activate();  // axes and series follow now, not at the next event
  const double left = LegendLeft();
  const double title_height = LegendTitle->boundingRect().height();
  LegendTitle->setPos(left, LegendTop);
  QLegend* legend = Chart->legend();
  legend->setVisible(ShowLegend);
  legend->setGeometry(
      QRectF(left, LegendTop + title_height, kLegendWidth, std::max(0.0, height() - LegendTop - title_height)));
  LegendTitle->setVisible(ShowLegend);
  RelayoutLegend();
}

void ChartView::SetMargins(const QMargins& margins) {
  if (margins == PixelMargins) return;
  PixelMargins = margins;
  ApplyGeometry();
}

void ChartView::SetAxisTitle(const QString& title) { AxisY->setTitleText(title); }

QString ChartView::AxisTitle() const { return AxisY->titleText(); }

void ChartView::SetMaximum(bool automatic, double maximum) {
  Automatic = automatic;
  Fixed = maximum;
  UpdateAxes();
}

void ChartView::SetLegendTop(int top) {
  LegendTop = top;
  ApplyGeometry();
}

void ChartView::SetLegendShown(bool shown) {
  if (shown == ShowLegend) return;
  ShowLegend = shown;
  ApplyGeometry();
}

void ChartView::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  ApplyGeometry();
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  const Hover hover = HoverAt(mapToScene(event->position().toPoint()));
  const QString title = hover.Series < 0 ? QString() : Areas[static_cast<size_t>(hover.Series)]->name();
  // The tooltip names the host and its value there, in the unit of the axis.
  setToolTip(hover.Series < 0 ? QString() : title + QStringLiteral(": ") + QLocale().toString(hover.Value, 'f', 2) + u' ' + Unit);
  emit SeriesHovered(title);
  QChartView::mouseMoveEvent(event);
}

bool ChartView::viewportEvent(QEvent* event) {
  // The chart's items carry no tooltips of their own: show the view's.
  if (event->type() == QEvent::ToolTip) {
    if (toolTip().isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), toolTip(), this);
    }
    return true;
  }
  return QChartView::viewportEvent(event);
}

ChartView::Hover ChartView::HoverAt(QPointF point) const {
  const QRectF plot = PlotRect();
  if (!plot.contains(point) || plot.width() <= 0 || plot.height() <= 0) return {};
  const double x = AxisX->min() + (point.x() - plot.left()) / plot.width() * (AxisX->max() - AxisX->min());
  const double down = (point.y() - plot.top()) / plot.height() * (AxisY->max() - AxisY->min());
  const double y = AxisY->isReverse() ? AxisY->min() + down : AxisY->max() - down;
  const int index = BandAt(Shape.Bands, x, y);
  if (index < 0) return {};
  const std::vector<ChartPoint>& points = Model.Series()[static_cast<size_t>(index)].Points;
  const auto nearest = std::min_element(points.begin(), points.end(), [x](const ChartPoint& a, const ChartPoint& b) {
    return std::abs(a.X - x) < std::abs(b.X - x);
  });
  return {index, nearest == points.end() ? 0 : nearest->Y};
}

}  // namespace flowlens
