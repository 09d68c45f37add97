// Panel2: ChartIn above ChartOut, their shared vertical scale and legends.
#include "viewer/charts/chart_panel.h"

#include <algorithm>
#include <cmath>

#include "viewer/charts/chart_view.h"

namespace flowlens {
namespace {

constexpr int kDesignChartOutHeight = 150;  // until the first LayoutCharts
constexpr int kChartInTop = 4;
constexpr int kLegendRightMargin = 190;
constexpr int kRightMargin = 20;
constexpr int kMinimumWidth = 400;
// The plot width at which the bottom axis' labels (up to six, of up to four characters) show whole.
constexpr int kReadablePlotWidth = 140;

void SetRightMargin(ChartView& chart, int right) {
  QMargins margins = chart.Margins();
  margins.setRight(right);
  chart.SetMargins(margins);
}

// Left-axis labels size 45 (fixed in ChartView), right margin 20, legend hidden.
void InitChart(ChartView& chart) {
  SetRightMargin(chart, kRightMargin);
  chart.SetLegendShown(false);
}

}  // namespace

class ChartPanel::Impl {
 public:
  ChartView* In = nullptr;   // child widgets, owned by the panel
  ChartView* Out = nullptr;
  int ChartOutHeight = kDesignChartOutHeight;
  bool ShowLegend = false;

  ChartView& View(ChartSide side) const { return side == ChartSide::In ? *In : *Out; }
};

ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent), Private(std::make_unique<Impl>()) {
  setObjectName("Panel2");
  setMinimumWidth(kMinimumWidth);
  Private->In = new ChartView(ChartSide::In, this);  // owned by this widget
  Private->Out = new ChartView(ChartSide::Out, this);
  connect(Private->In, &ChartView::SeriesHovered, this, &ChartPanel::SeriesHovered);
  connect(Private->Out, &ChartView::SeriesHovered, this, &ChartPanel::SeriesHovered);
}

ChartPanel::~ChartPanel() = default;

void ChartPanel::InitChartLayout() {
  ChartView& in = *Private->In;
  ChartView& out = *Private->Out;
  in.SetLegendTop(4);
  QMargins margins = in.Margins();
  margins.setTop(kChartInTop);
  in.SetMargins(margins);
  out.SetLegendTop(0);
  InitChart(in);
  InitChart(out);
}

void ChartPanel::PlotHost(ChartSide chart, int position, const QString& name, const QString& address, double value,
                          double poll_count) {
  Private->View(chart).PlotHost(position, name, address, value, poll_count);
}

void ChartPanel::PadSeries(ChartSide chart, double poll_count) { Private->View(chart).PadSeries(poll_count); }

void ChartPanel::ColourSeries(ChartSide chart) { Private->View(chart).ColourSeries(); }

void ChartPanel::ClearSeries() {
  Private->In->Clear();
  Private->Out->Clear();
}

void ChartPanel::LayoutCharts() {
  ChartView& in = *Private->In;
  ChartView& out = *Private->Out;
  in.Sync();
  out.Sync();
  if (in.Stack().Series().empty()) return;

  QMargins out_margins = out.Margins();
  out_margins.setLeft(in.Margins().left());
  out.SetMargins(out_margins);

  const int below_plot = out.Margins().bottom() + out.BottomLabelsSize() + ChartView::kBottomAxisGap;
  const double avail = height() - in.Margins().top() - below_plot;
  double h = NAN;
  if (out.AutomaticMaximum()) {
    h = avail * out.TopOfStack() / (out.TopOfStack() + in.TopOfStack());
  } else {
    h = avail * (out.FixedMaximum() / (out.FixedMaximum() + in.FixedMaximum()));
  }
  // Both maxima zero (no traffic yet, or no capacities): the heights stay.
  if (std::isfinite(h)) {
    // Neither plot gets so short that its labels would be lost: ChartOut's
    // plot is h less the room above it, ChartIn's the rest less its two rooms.
    const double least_out = ChartView::kMinimumPlotHeight + ChartView::kLabelRoom;
    const double most_out = avail - ChartView::kMinimumPlotHeight - 2.0 * ChartView::kLabelRoom;
    if (most_out >= least_out) h = std::clamp(h, least_out, most_out);
    const double out_height = std::trunc(h) + below_plot;
    Private->ChartOutHeight = static_cast<int>(std::clamp(out_height, 0.0, static_cast<double>(height())));
    PlaceCharts();
  }

  if (Private->ShowLegend) {
    SetRightMargin(in, kLegendRightMargin);
    SetRightMargin(out, kLegendRightMargin);
    const bool in_legend = !(in.height() < out.height() && out.AutomaticMaximum());
    in.SetLegendShown(in_legend);
    out.SetLegendShown(!in_legend);
  } else {
    in.SetLegendShown(false);
    out.SetLegendShown(false);
    SetRightMargin(in, kRightMargin);
    SetRightMargin(out, kRightMargin);
  }
}

void ChartPanel::SetUnitCaptions(const QString& unit_item_text) {
  Private->In->SetAxisTitle("Download (k" + unit_item_text + ")");
  Private->Out->SetAxisTitle("Upload (k" + unit_item_text + ")");
  Private->In->SetUnit("k" + unit_item_text);
  Private->Out->SetUnit("k" + unit_item_text);
}

void ChartPanel::SetCapacity(bool fixed, double in_maximum, double out_maximum) {
  Private->Out->SetMaximum(!fixed, out_maximum);
  Private->In->SetMaximum(!fixed, in_maximum);
  LayoutCharts();
}

void ChartPanel::SetLegendShown(bool shown) {
  Private->ShowLegend = shown;
  LayoutCharts();
}

LayoutFigures ChartPanel::Figures() const {
  const ChartView& in = *Private->In;
  const ChartView& out = *Private->Out;
  return LayoutFigures{
      .Panel2Height = height(),
      .ChartInHeight = in.height(),
      .ChartOutHeight = out.height(),
      .ChartInMarginTop = in.Margins().top(),
      .ChartInChartHeight = static_cast<int>(in.PlotRect().height()),
      .ChartOutMarginBottom = out.Margins().bottom(),
      .ChartOutChartHeight = static_cast<int>(out.PlotRect().height()),
      .ChartOutTickLength = out.BottomTickLength(),
      .ChartOutLabelsSize = out.BottomLabelsSize(),
  };
}

int ChartPanel::ReadableWidth() const {
  const int right = Private->ShowLegend ? kLegendRightMargin : kRightMargin;
  return Private->In->Margins().left() + ChartView::kAxisTitleSpace + ChartView::kLeftLabelsSize + kReadablePlotWidth + right;
}

ChartView* ChartPanel::Chart(ChartSide chart) const { return &Private->View(chart); }

const SeriesStack& ChartPanel::Stack(ChartSide chart) const { return Private->View(chart).Stack(); }

void ChartPanel::PlaceCharts() {
  const int out_height = std::min(Private->ChartOutHeight, height());
  Private->Out->setGeometry(0, height() - out_height, width(), out_height);
  Private->In->setGeometry(0, 0, width(), height() - out_height);
}

// Panel2Resize: the charts follow the panel, then LayoutCharts.
void ChartPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceCharts();
  LayoutCharts();
}

}  // namespace flowlens
