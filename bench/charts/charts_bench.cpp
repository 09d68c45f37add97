// One viewer tick on full charts: 30 series of 100 points each, offscreen.
#include <QCoreApplication>
#include <QPixmap>
#include <QString>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/fields.h"
#include "viewer/charts/chart_panel.h"

namespace flowlens {
namespace {

constexpr int kHosts = 40;  // 29 own series, the rest summed into "Other"

// Host lines as the service's table text has them: address,send,recv,sent total,received total.
std::vector<std::string> TableLines(int tick) {
  std::vector<std::string> lines;
  for (int i = 0; i < kHosts; ++i) {
    const int recv = 1000 * (kHosts - i) + (tick * 37 + i * 11) % 900;
    const int send = 300 * (kHosts - i) + (tick * 13 + i * 7) % 400;
    lines.push_back("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + "," +
                    std::to_string(send) + "," + std::to_string(recv) + ",123456789,987654321<BR />");
  }
  return lines;
}

double Field(std::string_view line, int index) { return std::stod(std::string(common::ExtractField(line, ',', index))); }

// The chart side of one table: split the lines, plot the first 29 hosts and
// "Other", pad, colour and lay out.
void Tick(ChartPanel& panel, const std::vector<std::string>& lines, double& poll_count) {
  double other_in = 0;
  double other_out = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = std::string_view(lines[i]).substr(0, lines[i].find('<'));
    const double send = Field(line, 1) * 0.008;
    const double recv = Field(line, 2) * 0.008;
    if (i < 29) {
      const QString address = QString::fromLatin1(common::ExtractField(line, ',', 0));
      panel.PlotHost(ChartSide::In, static_cast<int>(i), address, address, recv, poll_count);
      panel.PlotHost(ChartSide::Out, static_cast<int>(i), address, address, send, poll_count);
    } else {
      other_in += recv;
      other_out += send;
    }
  }
  panel.PlotHost(ChartSide::In, 29, "Other", "0.0.0.0", other_in, poll_count);
  panel.PlotHost(ChartSide::Out, 29, "Other", "0.0.0.0", other_out, poll_count);
  poll_count += 1;
  panel.PadSeries(ChartSide::In, poll_count);
  panel.PadSeries(ChartSide::Out, poll_count);
  panel.ColourSeries(ChartSide::In);
  panel.ColourSeries(ChartSide::Out);
  panel.LayoutCharts();
}

struct Fixture {
  ChartPanel Panel;
  double PollCount = 0;
  std::vector<std::vector<std::string>> Tables;

  Fixture() {
    Panel.resize(900, 600);
    Panel.InitChartLayout();
    Panel.SetUnitCaptions("bits/s");
    Panel.show();
    for (int t = 0; t < 64; ++t) Tables.push_back(TableLines(t));
    for (int t = 0; t < 120; ++t) Tick(Panel, Tables[static_cast<size_t>(t) % Tables.size()], PollCount);  // full charts
  }
};

// Table processing, chart update and a repaint of the whole panel.
void BM_TickWith30SeriesOf100Points(benchmark::State& state) {
  Fixture fixture;
  size_t t = 0;
  for (auto _ : state) {
    Tick(fixture.Panel, fixture.Tables[t++ % fixture.Tables.size()], fixture.PollCount);
    QCoreApplication::processEvents();  // what the event loop does between ticks
    QPixmap picture = fixture.Panel.grab();
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_TickWith30SeriesOf100Points)->Unit(benchmark::kMillisecond);

// A resize step of the window on full charts: new split and a repaint.
void BM_ResizeWith30SeriesOf100Points(benchmark::State& state) {
  Fixture fixture;
  int step = 0;
  for (auto _ : state) {
    fixture.Panel.resize(900 - step % 200, 600 - step % 150);
    ++step;
    QCoreApplication::processEvents();
    QPixmap picture = fixture.Panel.grab();
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_ResizeWith30SeriesOf100Points)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flowlens
