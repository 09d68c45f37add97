// ChartIn and ChartOut on real widgets (offscreen platform): layout, axes,
// captions, legend, tooltips and the clear.
#include "viewer/charts/chart_panel.h"

#include <QAbstractSeries>
#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QColor>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "viewer/charts/chart_view.h"
#include "viewer/charts/series_palette.h"
#include "viewer/charts/series_stack.h"

namespace flowlens {
namespace {

// In is the host's download value, Out its upload value.
struct HostValues {
  const char* Name;
  const char* Address;
  double In;
  double Out;
};

class ChartPanelTest : public ::testing::Test {
 protected:
  ChartPanelTest() {
    // The 488-pixel height is the Panel2Height that the layout tests below expect.
    Panel.resize(600, 488);
    Panel.InitChartLayout();
    Panel.show();
  }

  // One table as the window feeds it, then the end of its tick.
  void Table(const std::vector<HostValues>& hosts) {
    // Every host is plotted on both charts at its table position, with the current poll count as
    // the X of the new point.
    for (size_t p = 0; p < hosts.size(); ++p) {
      const int position = static_cast<int>(p);
      Panel.PlotHost(ChartSide::In, position, hosts[p].Name, hosts[p].Address, hosts[p].In, PollCount);
      Panel.PlotHost(ChartSide::Out, position, hosts[p].Name, hosts[p].Address, hosts[p].Out, PollCount);
    }
    // The same order as the window's tick: move the poll count on, pad the series to it, recolour
    // by position, then lay out.
    PollCount += 1;
    Panel.PadSeries(ChartSide::In, PollCount);
    Panel.PadSeries(ChartSide::Out, PollCount);
    Panel.ColourSeries(ChartSide::In);
    Panel.ColourSeries(ChartSide::Out);
    Panel.LayoutCharts();
  }

  // The widget point of `value` (chart units) in the middle of the plot's X
  // range, or 2 pixels left of its right edge.
  QPointF PointAt(ChartSide side, double value, bool right_edge = false) const {
    ChartView* view = Panel.Chart(side);
    const QRectF plot = view->PlotRect();
    // A value is scaled by the axis maximum to plot pixels; download grows up from the plot's
    // bottom, upload hangs down from its top. With a maximum of 300, 150 lies halfway up the
    // download plot.
    const double down = value / view->AxisMaximum() * plot.height();
    return QPointF(right_edge ? plot.right() - 2 : plot.center().x(),
                   side == ChartSide::In ? plot.bottom() - down : plot.top() + down);
  }

  QString HoverAt(ChartSide side, double value) {
    ChartView* view = Panel.Chart(side);
    const QPointF at = PointAt(side, value);
    // The global position is mapped from the same point, so the view sees one spot whichever
    // position it reads.
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    // The view sets its tooltip while handling the move; an empty text means no band lies under
    // the point.
    return view->toolTip();
  }

  // The colour the chart draws at `value`, in the middle of its plot.
  QColor DrawnAt(ChartSide side, double value, bool right_edge = false) const {
    QApplication::processEvents();  // as the event loop does before painting
    // grab renders the chart as it currently stands into an image, so the colour is read from what
    // was actually drawn.
    const QImage image = Panel.Chart(side)->grab().toImage();
    return image.pixelColor(PointAt(side, value, right_edge).toPoint());
  }

  ChartPanel Panel;
  // Used as the X of the newest point; a test may step it back to reuse an X range.
  double PollCount = 0;
};

TEST_F(ChartPanelTest, LayoutSplitsPanel2InTheRatioOfTheMaxima) {
  struct Case {
    const char* Name;
    bool Fixed;
    double InCapacity, OutCapacity;
    int ExpectedOutHeight;
  };
  // Automatic: download stack 300, upload stack 100. avail = 488-4-10-15-6 = 453, h = 113.
  const Case cases[] = {
      {"automatic maxima 300 and 100", false, 0, 0, 144},
      {"fixed capacities both zero keep the heights", true, 0, 0, 144},
      {"fixed capacities 1250 and 1250", true, 1250, 1250, 226 + 31},
  };
  // One table serves every case, so each starts from stacks of 200 + 100 = 300 and 60 + 40 = 100.
  Table({{"a", "10.0.0.1", 200, 60}, {"b", "10.0.0.2", 100, 40}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Panel.SetCapacity(c.Fixed, c.InCapacity, c.OutCapacity);
    const LayoutFigures figures = Panel.Figures();
    EXPECT_EQ(figures.Panel2Height, 488);
    EXPECT_EQ(figures.ChartOutHeight, c.ExpectedOutHeight);
    EXPECT_EQ(figures.ChartInHeight, 488 - c.ExpectedOutHeight);
    EXPECT_EQ(figures.ChartInMarginTop, 4);
    EXPECT_EQ(figures.ChartOutMarginBottom, 10);
    EXPECT_EQ(figures.ChartOutLabelsSize, 15);
    EXPECT_EQ(figures.ChartOutTickLength, 3);
    // Each plot keeps half a label's room free where its end labels sit.
    EXPECT_EQ(figures.ChartOutChartHeight, c.ExpectedOutHeight - 31 - ChartView::kLabelRoom);
    // ChartIn keeps its 4-pixel top margin and a label room at each end.
    EXPECT_EQ(figures.ChartInChartHeight, 488 - c.ExpectedOutHeight - 4 - 2 * ChartView::kLabelRoom);
  }
}

// A stack near zero would give its plot almost no height; the minimum plot height holds on both
// sides while the two charts still fill 488.
TEST_F(ChartPanelTest, NeitherChartGetsTooShortForItsLabels) {
  struct Case {
    const char* Name;
    double In, Out;
  };
  const Case cases[] = {{"upload almost nothing", 1000, 0.5}, {"download almost nothing", 0.5, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Table({{"a", "10.0.0.1", c.In, c.Out}});
    const LayoutFigures figures = Panel.Figures();
    EXPECT_GE(figures.ChartOutChartHeight, ChartView::kMinimumPlotHeight);
    EXPECT_GE(figures.ChartInChartHeight, ChartView::kMinimumPlotHeight);
    EXPECT_EQ(figures.ChartInHeight + figures.ChartOutHeight, 488);
  }
}

// Before any data, and with both stacks at 0, there is no ratio to split by, so the heights stay
// as they were.
TEST_F(ChartPanelTest, LayoutWithoutDataLeavesTheHeights) {
  const LayoutFigures before = Panel.Figures();
  Panel.LayoutCharts();
  EXPECT_EQ(Panel.Figures().ChartOutHeight, before.ChartOutHeight);
  Table({{"idle", "10.0.0.1", 0, 0}});  // both stacks 0
  EXPECT_EQ(Panel.Figures().ChartOutHeight, before.ChartOutHeight);
  EXPECT_EQ(Panel.Figures().ChartInHeight + before.ChartOutHeight, 488);
}

TEST_F(ChartPanelTest, ResizeKeepsTheSplit) {
  Table({{"a", "10.0.0.1", 300, 100}});
  // 888 - 35 = 853; 853 × 100 / 400 = 213.25 gives 213, plus 31 for ChartOut; the charts take the
  // panel's new width.
  Panel.resize(700, 888);  // avail 853, h 213
  EXPECT_EQ(Panel.Figures().ChartOutHeight, 213 + 31);
  EXPECT_EQ(Panel.Chart(ChartSide::In)->width(), 700);
}

// With fixed capacity the axis ends at the capacity, here in kbytes/s: 20000000 / 8 × 0.001 = 2500
// and 1250; without it, at the top of the stack, 200 + 100 = 300 and 60 + 40 = 100.
TEST_F(ChartPanelTest, LeftAxisEndsAtCapacityOrTopOfStack) {
  Table({{"a", "10.0.0.1", 200, 60}, {"b", "10.0.0.2", 100, 40}});
  // "Show full line capacity", bytes/s: 20000000 bits / 8 x 1/1000.
  Panel.SetCapacity(true, 20000000 / 8.0 * 0.001, 10000000 / 8.0 * 0.001);
  EXPECT_EQ(Panel.Chart(ChartSide::In)->AxisMaximum(), 2500);
  EXPECT_EQ(Panel.Chart(ChartSide::Out)->AxisMaximum(), 1250);
  Panel.SetCapacity(false, 2500, 1250);
  EXPECT_EQ(Panel.Chart(ChartSide::In)->AxisMaximum(), 300);
  EXPECT_EQ(Panel.Chart(ChartSide::Out)->AxisMaximum(), 100);
}

TEST_F(ChartPanelTest, UnitCaptions) {
  struct Case {
    const char* Unit;
    const char* In;
    const char* Out;
  };
  const Case cases[] = {{"bits/s", "Download (kbits/s)", "Upload (kbits/s)"},
                        {"bytes/s", "Download (kbytes/s)", "Upload (kbytes/s)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Unit);
    Panel.SetUnitCaptions(c.Unit);
    EXPECT_EQ(Panel.Chart(ChartSide::In)->AxisTitle(), c.In);
    EXPECT_EQ(Panel.Chart(ChartSide::Out)->AxisTitle(), c.Out);
  }
}

// Each band lies on the series below: b's lower edge is a's 200 and its upper edge 300. The 100
// points run from X -99 for the oldest to 0 for the newest.
TEST_F(ChartPanelTest, DrawsEachSeriesAsTheBandOnTheSeriesBelow) {
  Table({{"a", "10.0.0.1", 200, 60}, {"b", "10.0.0.2", 100, 40}});
  const QList<QAbstractSeries*> series = Panel.Chart(ChartSide::In)->chart()->series();
  ASSERT_EQ(series.size(), 2);
  const auto* top = static_cast<QAreaSeries*>(series[1]);
  EXPECT_EQ(top->name(), "b");
  EXPECT_EQ(top->color(), RgbToColor(SeriesPalette[1]));
  ASSERT_EQ(top->upperSeries()->count(), 100);
  EXPECT_EQ(top->lowerSeries()->at(99), QPointF(0, 200));
  EXPECT_EQ(top->upperSeries()->at(99), QPointF(0, 300));
  EXPECT_EQ(top->upperSeries()->at(0), QPointF(-99, 0));
}

TEST_F(ChartPanelTest, PaintsTheBandsOfTheLatestData) {
  const QColor first = RgbToColor(SeriesPalette[0]);
  const QColor second = RgbToColor(SeriesPalette[1]);
  // After 100 identical tables, download 50 lies inside a's band (0 to 100) and 125 inside b's
  // (100 to 150), and the same holds on the upload chart.
  for (int t = 0; t < 100; ++t) Table({{"a", "10.0.0.1", 100, 100}, {"b", "10.0.0.2", 50, 50}});
  EXPECT_EQ(DrawnAt(ChartSide::In, 50), first);
  EXPECT_EQ(DrawnAt(ChartSide::In, 125), second);
  EXPECT_EQ(DrawnAt(ChartSide::Out, 125), second);

  // Fixed axes and the same X range after a clear: no rescaling redraws the
  // series, the new points alone must. The one value is the rightmost point.
  Panel.SetCapacity(true, 300, 300);
  Panel.ClearSeries();
  // Stepped back so the next table adds its point at the X of the last table before the clear,
  // leaving the X range unchanged.
  PollCount -= 1;
  Table({{"c", "10.0.0.3", 200, 200}});
  EXPECT_EQ(DrawnAt(ChartSide::In, 50, true), first);
  // In the middle of the X range the new series still has the padded zeros, so the band colour
  // appears only near the right edge.
  EXPECT_NE(DrawnAt(ChartSide::In, 50), first);  // zeros further left
  Table({{"c", "10.0.0.3", 200, 200}, {"d", "10.0.0.4", 60, 60}});
  // d is stacked above c, so 100 at the newest point still lies within c's band from 0 to 200.
  EXPECT_EQ(DrawnAt(ChartSide::In, 100, true), first);
}

TEST_F(ChartPanelTest, TooltipNamesTheHostUnderTheMouseAndItsValue) {
  Panel.SetUnitCaptions("bits/s");
  // Starts as "unset" so the check proves the signal also fires for empty space, with an empty
  // title.
  QString hovered = "unset";
  QObject::connect(&Panel, &ChartPanel::SeriesHovered, [&hovered](const QString& title) { hovered = title; });
  // Download stack 150 everywhere except the last table (300); upload stack 100.
  for (int t = 0; t < 100; ++t) Table({{"a", "10.0.0.1", 100, 60}, {"b", "10.0.0.2", 50, 40}});
  // b's 200 in the newest table makes the stack 300 and sets the axis to 300, while the middle of
  // the X range still shows stacks of 150; 250 there is above the stack.
  Table({{"a", "10.0.0.1", 100, 60}, {"b", "10.0.0.2", 200, 40}});
  struct Case {
    const char* Name;
    ChartSide Side;
    double Value;
    const char* Title;
    const char* Tooltip;
  };
  // The tooltip gives the host's own value, not the stacked height, with two decimals and the
  // caption's unit.
  const Case cases[] = {
      {"download, bottom band", ChartSide::In, 50, "a", "a: 100.00 kbits/s"},
      {"download, band on top", ChartSide::In, 125, "b", "b: 50.00 kbits/s"},
      {"download, empty area above the stack", ChartSide::In, 250, "", ""},
      {"upload hangs down: first band at the top", ChartSide::Out, 30, "a", "a: 60.00 kbits/s"},
      {"upload, second band", ChartSide::Out, 80, "b", "b: 40.00 kbits/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(HoverAt(c.Side, c.Value), c.Tooltip);
    EXPECT_EQ(hovered, c.Title);
  }
}

TEST_F(ChartPanelTest, LegendShownBesideThePlot) {
  Table({{"a", "10.0.0.1", 300, 100}});
  ChartView* in = Panel.Chart(ChartSide::In);
  ChartView* out = Panel.Chart(ChartSide::Out);
  EXPECT_FALSE(in->chart()->legend()->isVisible());
  // Hidden, the legend leaves a right margin of 20; shown, both charts get 190 so their plots stay
  // aligned, but only the taller chart draws it (download 300 against upload 100).
  EXPECT_EQ(in->Margins().right(), 20);

  Panel.SetLegendShown(true);
  EXPECT_EQ(in->Margins().right(), 190);
  EXPECT_EQ(out->Margins().right(), 190);
  EXPECT_TRUE(in->LegendShown());  // ChartIn is the taller chart
  EXPECT_FALSE(out->LegendShown());
  // A series added while the legend is shown must get a visible marker as well.
  Table({{"a", "10.0.0.1", 300, 100}, {"b", "10.0.0.2", 1, 1}});  // a series added while shown
  const QList<QLegendMarker*> markers = in->chart()->legend()->markers();
  ASSERT_EQ(markers.size(), 2);
  for (QLegendMarker* marker : markers) EXPECT_TRUE(marker->isVisible()) << marker->label().toStdString();
  EXPECT_EQ(in->LegendLeft(), in->PlotRect().right() + 20);
  // 600 - 190 = 410 is the plot's right edge, and the legend starts 20 pixels beyond it.
  EXPECT_EQ(in->PlotRect().right(), 600 - 190);

  Panel.SetLegendShown(false);
  EXPECT_FALSE(in->LegendShown());
  EXPECT_EQ(in->Margins().right(), 20);
}

TEST_F(ChartPanelTest, LegendMovesToChartOutWhenItIsTaller) {
  // Upload 300 against download 100 makes ChartOut the taller chart, so the legend moves there.
  Table({{"a", "10.0.0.1", 100, 300}});
  Panel.SetLegendShown(true);
  EXPECT_FALSE(Panel.Chart(ChartSide::In)->LegendShown());
  EXPECT_TRUE(Panel.Chart(ChartSide::Out)->LegendShown());
}

TEST_F(ChartPanelTest, ClearThenOneTableRestartsFromAFlatHistory) {
  for (int t = 0; t < 5; ++t) Table({{"a", "10.0.0.1", 1, 2}, {"b", "10.0.0.2", 3, 4}});
  // The clear empties both the stack and the chart; one table afterwards pads the new series to 99
  // zeros and the value.
  Panel.ClearSeries();
  for (ChartSide side : {ChartSide::In, ChartSide::Out}) {
    EXPECT_TRUE(Panel.Stack(side).Series().empty());
    EXPECT_TRUE(Panel.Chart(side)->chart()->series().isEmpty());
  }
  Table({{"c", "10.0.0.3", 7, 9}});
  for (ChartSide side : {ChartSide::In, ChartSide::Out}) {
    ASSERT_EQ(Panel.Stack(side).Series().size(), 1u);
    const std::vector<ChartPoint>& points = Panel.Stack(side).Series()[0].Points;
    ASSERT_EQ(points.size(), 100u);
    for (int i = 0; i < 99; ++i) EXPECT_EQ(points[static_cast<size_t>(i)].Y, 0);
    EXPECT_EQ(points[99].Y, side == ChartSide::In ? 7 : 9);
    EXPECT_EQ(Panel.Chart(side)->chart()->series().size(), 1);
  }
}

TEST_F(ChartPanelTest, ChartCatchesUpWhenTheTickEndsEarly) {
  Table({{"a", "10.0.0.1", 1, 2}});
  // A table naming one address twice: the tick ends before its LayoutCharts.
  EXPECT_THROW(Panel.PlotHost(ChartSide::In, 1, "a", "10.0.0.1", 5, PollCount), std::out_of_range);
  Panel.PlotHost(ChartSide::In, 1, "b", "10.0.0.2", 5, PollCount);
  // No LayoutCharts call follows the throw; the new series must reach the chart through the queued
  // events alone.
  QApplication::processEvents();
  EXPECT_EQ(Panel.Chart(ChartSide::In)->chart()->series().size(), 2);
}

}  // namespace
}  // namespace flowlens

// The widgets need the application object for the whole run, and it must go
// before the process' exit handlers run.
int main(int argc, char** argv) {
  // Must be set before QApplication is built, because the platform plugin is chosen while it is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
