// The window against a real flowkeeper polling routersim, all on loopback: grid, replay and stacked charts.
#include "viewer/main_form.h"

#include "tests/viewer/qt_app.h"
#include "viewer/charts/chart_panel.h"
#include "viewer/bar_list.h"
#include "viewer/charts/series_stack.h"
#include "viewer/day_bars.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace flowlens {
namespace {

using viewer_test::App;
using viewer_test::WaitFor;

constexpr int kTickLimitMs = 8000;  // above the client's 5 s fetch limit: a failed fetch still ends its tick

QString Program(const char* name) { return qEnvironmentVariable("FLOWKEEPER_BIN") + u'/' + QLatin1String(name); }

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A program of the build run as a child process; stopped (SIGTERM, then waited for) at the end.
struct Child {
  QProcess Process;

  void Start(const char* name, const QStringList& arguments) {
    Process.start(Program(name), arguments);
    ASSERT_TRUE(Process.waitForStarted(5000))
        << "cannot start " << Program(name).toStdString() << ": " << Process.errorString().toStdString();
  }
  void Stop() {
    if (Process.state() == QProcess::NotRunning) return;
    Process.terminate();
    if (!Process.waitForFinished(5000)) Process.kill();
    Process.waitForFinished(2000);
  }
  ~Child() { Stop(); }
};

// routersim on a free port, flowkeeper polling it and serving on another, and the
// viewer's "Zarudez.ini" pointing at that service, all in one temporary folder.
class FlowkeeperEndToEndTest : public ::testing::Test {
 protected:
  FlowkeeperEndToEndTest() {
    Http.setProxy(QNetworkProxy::NoProxy);
    Http.setTransferTimeout(2000);
  }

  void StartService(int hosts) {
    ASSERT_NO_FATAL_FAILURE(Router.Start("routersim", {QStringLiteral("--port"), QStringLiteral("0"),
                                                       QStringLiteral("--hosts"), QString::number(hosts)}));
    QString banner;
    ASSERT_TRUE(WaitFor([&] {
      banner += QString::fromLocal8Bit(Router.Process.readAllStandardOutput());
      return banner.contains(u'\n');
    })) << "routersim printed no address";
    const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(banner);
    ASSERT_TRUE(port.hasMatch()) << banner.toStdString();

    std::ofstream(Home.filePath(QStringLiteral("Flowkeeper.ini")).toStdString())
        << "[Settings]\r\nMikrotik=127.0.0.1:" << port.captured(1).toStdString() << "\r\nServicePort=" << ServicePort << "\r\n";
    std::ofstream(Home.filePath(QStringLiteral("Zarudez.ini")).toStdString())
        << "[Settings]\r\nFlowkeeper=127.0.0.1:" << ServicePort << "\r\n";
    ASSERT_NO_FATAL_FAILURE(Service.Start("flowkeeper", {QStringLiteral("--home"), Home.path()}));
  }

  // Waits until the service holds at least `count` snapshots.
  void WaitForSnapshots(int count) {
    ASSERT_TRUE(WaitFor([&] { return HistorySize() >= count; }, 15000))
        << "the service kept fewer than " << count << " snapshots: " << Service.Process.readAllStandardError().toStdString();
  }

  // The number on "/historysize"; -1 when the page cannot be read.
  int HistorySize() {
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("\r(\\d+)\r")).match(QString::fromLatin1(Get("/historysize")));
    return size.hasMatch() ? size.captured(1).toInt() : -1;
  }

  // The body of a service page; empty when the request fails.
  QByteArray Get(const char* path) {
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(ServicePort).arg(QLatin1String(path)));
    QNetworkReply* reply = Http.get(QNetworkRequest(url));
    WaitFor([&] { return reply->isFinished(); }, 5000);
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();  // the manager owns it until then
    return body;
  }

  std::filesystem::path HomePath() const { return Home.path().toStdString(); }

  // The service in flow mode, fed by routersim's flow export of `hosts` hosts, every host with a quota.
  void StartFlowService(int hosts) {
    const quint16 flow_port = FreePort();
    std::ofstream(Home.filePath(QStringLiteral("Flowkeeper.ini")).toStdString())
        << "[Settings]\r\nMikrotik=127.0.0.1:1\r\nServicePort=" << ServicePort << "\r\nTrafficSource=Flow\r\nFlowPort="
        << flow_port << "\r\nFlowExporters=127.0.0.1\r\n[Quotas]\r\n*=2G\r\n";
    std::ofstream(Home.filePath(QStringLiteral("Zarudez.ini")).toStdString())
        << "[Settings]\r\nFlowkeeper=127.0.0.1:" << ServicePort << "\r\n";
    ASSERT_NO_FATAL_FAILURE(Service.Start("flowkeeper", {QStringLiteral("--home"), Home.path()}));
    ASSERT_TRUE(WaitFor([&] { return !Get("/api/status").isEmpty(); }, 10000)) << "the service does not answer";
    // Started after the service listens, so that it has the template of the first datagram.
    ASSERT_NO_FATAL_FAILURE(Router.Start("routersim", {QStringLiteral("--hosts"), QString::number(hosts), QStringLiteral("--flow"),
                                                       QStringLiteral("127.0.0.1:%1").arg(flow_port),
                                                       QStringLiteral("--active-timeout"), QStringLiteral("1")}));
  }

  QApplication& Application = App();  // before any Qt object of the fixture
  QTemporaryDir Home;                 // removed after both programs have stopped
  quint16 ServicePort = FreePort();
  QNetworkAccessManager Http;
  Child Router;
  Child Service;
};

TEST_F(FlowkeeperEndToEndTest, WindowShowsTheHostsOfARealService) {
  ASSERT_NO_FATAL_FAILURE(StartService(40));
  ASSERT_NO_FATAL_FAILURE(WaitForSnapshots(2));  // the replay at the first show has tables to feed

  TZarudezMainForm form(HomePath(), {}, common::SystemClock());
  QSignalSpy ticks(&form, &TZarudezMainForm::TickFinished);
  form.show();
  ASSERT_TRUE(WaitFor([&] { return ticks.count() >= 3; }, 10000));
  const HostGridModel& grid = form.findChild<HostGrid*>(QStringLiteral("StringGrid1"))->Cells();
  EXPECT_GT(grid.GridRowCount(), 1);
  EXPECT_TRUE(grid.Cell(2, 1).startsWith(QStringLiteral("192.168."))) << grid.Cell(2, 1).toStdString();
  EXPECT_FALSE(grid.Cell(5, 1).isEmpty());
  EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("IRLabel"))->text().contains(u','));
  EXPECT_GE(form.Polls, 3);  // the replayed history and the live tables
  EXPECT_EQ(form.HostNames.Count(), 0);  // the service has no router login: no names
}

// "label|sent|received" of each line of an /api/peers list, read here without the viewer's own reader.
QStringList JsonLines(const QJsonArray& lines, bool services) {
  QStringList read;
  for (const QJsonValue& value : lines) {
    const QJsonObject line = value.toObject();
    const QString label = services ? line["protocol"].toString() + u' ' + QString::number(line["port"].toInt()) + u' ' + line["name"].toString()
                                   : line["address"].toString();
    read << label + u'|' + QString::number(line["sent"].toInteger()) + u'|' + QString::number(line["received"].toInteger());
  }
  return read;
}

// The same of the lines a host's panel shows.
QStringList ShownLines(const BarList& list) {
  QStringList shown;
  for (const PeerLine& line : list.Lines()) {
    shown << (line.Detail.isEmpty() && !line.Label.contains(u' ') ? line.Label : line.Label + u' ' + line.Detail) + u'|' +
                 QString::number(line.Sent) + u'|' + QString::number(line.Received);
  }
  return shown;
}

// The panel's lists and usage against the service's own answers, fetched as the panel gets its own: routersim's
// flows of a few hosts through a service in flow mode, its busiest host's panel open, over both windows.
TEST_F(FlowkeeperEndToEndTest, HostPanelShowsTheAnswersOfAServiceInFlowMode) {
  ASSERT_NO_FATAL_FAILURE(StartFlowService(20));
  QString host;
  ASSERT_TRUE(WaitFor([&] {
    const QJsonArray hosts = QJsonDocument::fromJson(Get("/api/hosts")).object()["hosts"].toArray();
    if (hosts.isEmpty() || hosts[0].toObject()["recv_total"].toInteger() == 0) return false;
    host = hosts[0].toObject()["address"].toString();
    return true;
  }, 20000)) << "no flows reached the service";

  TZarudezMainForm form(HomePath(), {}, common::SystemClock());
  QSignalSpy ticks(&form, &TZarudezMainForm::TickFinished);
  form.show();
  ASSERT_TRUE(WaitFor([&] { return ticks.count() >= 1; }, 10000));
  form.OpenHost(host);
  const HostPanel& panel = form.HostDetails();
  for (const char* window : {"100s", "today"}) {
    SCOPED_TRACE(window);
    if (std::string(window) == "today") panel.findChild<QRadioButton*>(QStringLiteral("Today"))->click();
    const QByteArray path = "/api/peers?address=" + host.toLatin1() + "&window=" + window;
    // The 100 s window changes every second: compare right after each of the panel's refreshes.
    QStringList peers, services;
    bool same = false;
    for (int attempt = 0; attempt < 30 && !same; ++attempt) {
      const qsizetype target = ticks.count() + 1;
      ASSERT_TRUE(WaitFor([&] { return ticks.count() >= target; }, kTickLimitMs));
      const QJsonObject answer = QJsonDocument::fromJson(Get(path.constData())).object();
      peers = JsonLines(answer["peers"].toArray(), false);
      services = JsonLines(answer["services"].toArray(), true);
      same = !peers.isEmpty() && ShownLines(panel.Peers()) == peers && ShownLines(panel.Services()) == services;
    }
    EXPECT_TRUE(same) << "the panel shows\n" << ShownLines(panel.Peers()).join(u'\n').toStdString() << "\ninstead of\n"
                      << peers.join(u'\n').toStdString();
  }

  const QJsonObject usage = QJsonDocument::fromJson(Get(("/api/usage?by=day&address=" + host.toLatin1()).constData())).object();
  EXPECT_EQ(usage["quota"].toInteger(), 2000000000);
  ASSERT_TRUE(WaitFor([&] { return panel.HasAnswered(); }));
  EXPECT_TRUE(panel.Text("UsageFigures").contains(QStringLiteral("of the quota of 1.86 GB"))) << panel.Text("UsageFigures").toStdString();
  EXPECT_EQ(static_cast<qsizetype>(panel.UsageDays().Days().size()),
            QDate::fromString(usage["from"].toString(), Qt::ISODate).daysTo(QDate::fromString(usage["to"].toString(), Qt::ISODate)) + 1);
}

// One host line of the live page, read here without the viewer's own parser.
struct PageHost {
  std::string Address;
  qint64 Send = 0;
  qint64 Recv = 0;
};

// The host lines of a live page: lines end in CR; the first (head and header) and
// the last (closing tags) are no hosts; a host line is cut before its "<BR />".
std::vector<PageHost> ReadHostLines(const QByteArray& page) {
  const QList<QByteArray> lines = page.split('\r');
  std::vector<PageHost> hosts;
  for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split('<').front().split(',');
    hosts.push_back({fields[0].toStdString(), fields.value(1).toLongLong(), fields.value(2).toLongLong()});
  }
  return hosts;
}

// One band of a stacked chart: its series' title and the speed (bytes/s) it shows.
struct Band {
  std::string Title;
  qint64 Speed = 0;
};

// The bands a chart shows for one table, bottom first: host lines 1 to 29 in the
// table's order (titled with the address: the service knows no names), then
// "Other" with the sum of the rest when there are 31 host lines or more.
std::vector<Band> ExpectedBands(const std::vector<PageHost>& hosts, qint64 PageHost::*speed) {
  std::vector<Band> bands;
  for (size_t i = 0; i < std::min<size_t>(hosts.size(), 29); ++i) bands.push_back({hosts[i].Address, hosts[i].*speed});
  if (hosts.size() >= 31) {
    Band other{"Other"};
    for (size_t i = 29; i < hosts.size(); ++i) other.Speed += hosts[i].*speed;
    bands.push_back(other);
  }
  return bands;
}

// The table's speed sum over every host line, as the summary labels show it, less
// the 30th line of a table of exactly 30 (summed, but plotted in no band).
qint64 PlottedSum(const std::vector<PageHost>& hosts, qint64 PageHost::*speed) {
  qint64 sum = 0;
  for (const PageHost& host : hosts) sum += host.*speed;
  return hosts.size() == 30 ? sum - hosts[29].*speed : sum;
}

// Both charts after ticks on one unchanging table, against a fresh read of that table.
class FlowkeeperChartsTest : public FlowkeeperEndToEndTest, public ::testing::WithParamInterface<int> {
 protected:
  // Runs `count` poll ticks back to back, each started once the previous one ended.
  void RunTicks(TZarudezMainForm& form, QSignalSpy& ticks, int count) {
    for (int i = 0; i < count; ++i) {
      const qsizetype target = ticks.count() + 1;
      form.Timer1Timer();
      ASSERT_TRUE(WaitFor([&] { return ticks.count() >= target; }, kTickLimitMs)) << "tick " << i + 1 << " did not end";
    }
  }

  // The live page once two reads more than a poll apart agree; empty when they never do.
  QByteArray SettledLivePage() {
    QByteArray page = Get("/");
    for (int attempt = 0; attempt < 5; ++attempt) {
      QTest::qWait(1100);
      const QByteArray again = Get("/");
      if (again == page) return page;
      page = again;
    }
    return {};
  }

  // Every series holds 100 points at X = PollCount - 100 .. PollCount - 1; band p is
  // host line p + 1 (or "Other") with its speed × SpeedFactor last; with `flat`, the
  // 99 points before it are 0; the last points stack up to the table's sum.
  void ExpectCharts(const TZarudezMainForm& form, const std::vector<PageHost>& hosts, bool flat) {
    const ChartPanel* panel = form.findChild<ChartPanel*>(QStringLiteral("Panel2"));
    ASSERT_NE(panel, nullptr);
    const double factor = form.Factor;
    const double last_x = form.Polls - 1;
    std::vector<double> xs(SeriesStack::kMaxPoints);
    for (int k = 0; k < SeriesStack::kMaxPoints; ++k) xs[static_cast<size_t>(k)] = last_x - SeriesStack::kMaxPoints + 1 + k;
    const std::vector<double> zeros(SeriesStack::kMaxPoints - 1, 0.0);

    for (const auto& [side, speed] : {std::pair{ChartSide::In, &PageHost::Recv}, std::pair{ChartSide::Out, &PageHost::Send}}) {
      SCOPED_TRACE(side == ChartSide::In ? "ChartIn" : "ChartOut");
      const std::vector<StackSeries>& series = panel->Stack(side).Series();
      const std::vector<Band> bands = ExpectedBands(hosts, speed);
      ASSERT_EQ(series.size(), bands.size()) << "series for " << hosts.size() << " host lines";
      double stacked = 0;
      for (size_t p = 0; p < series.size(); ++p) {
        SCOPED_TRACE("stack position " + std::to_string(p));
        const std::vector<ChartPoint>& points = series[p].Points;
        EXPECT_EQ(series[p].Title, bands[p].Title);
        ASSERT_EQ(points.size(), static_cast<size_t>(SeriesStack::kMaxPoints));
        std::vector<double> point_xs, first_ys;
        for (const ChartPoint& point : points) point_xs.push_back(point.X);
        for (size_t k = 0; k + 1 < points.size(); ++k) first_ys.push_back(points[k].Y);
        EXPECT_EQ(point_xs, xs);
        if (flat) {
          EXPECT_EQ(first_ys, zeros);
        }
        EXPECT_DOUBLE_EQ(points.back().Y, static_cast<double>(bands[p].Speed) * factor);
        stacked += points.back().Y;
      }
      const double expected = static_cast<double>(PlottedSum(hosts, speed)) * factor;
      EXPECT_NEAR(stacked, expected, 1e-9 * std::max(1.0, expected)) << "stacked total at X = " << last_x;
    }
  }
};

// 40 hosts give fewer than 29 host lines; 80 give more than 30, the rest summed into "Other".
TEST_P(FlowkeeperChartsTest, ChartsHoldTheLast100TablesAndRestartFlatAfterClear) {
  ASSERT_NO_FATAL_FAILURE(StartService(GetParam()));
  ASSERT_NO_FATAL_FAILURE(WaitForSnapshots(3));
  // Without its router the service's polls fail and its pages stop changing.
  Router.Stop();
  const QByteArray page = SettledLivePage();
  ASSERT_FALSE(page.isEmpty()) << "the live page kept changing after routersim stopped";
  ASSERT_TRUE(page.startsWith("<html><head><title>Live traffic</title></head>IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal"))
      << page.left(200).toStdString();
  ASSERT_TRUE(page.endsWith("\r</body></html>")) << page.right(200).toStdString();
  const std::vector<PageHost> hosts = ReadHostLines(page);
  ASSERT_FALSE(hosts.empty());

  TZarudezMainForm form(HomePath(), {}, common::SystemClock());
  QSignalSpy ticks(&form, &TZarudezMainForm::TickFinished);
  form.show();
  ASSERT_TRUE(WaitFor([&] { return ticks.count() >= 1; }, 10000));
  form.Button2Click();  // "Stop": from now on only this test starts ticks
  ASSERT_TRUE(WaitFor([&] { return !form.InTick; }, kTickLimitMs));
  // This tick may replay the history when the start took more than 5 s; the rest are live.
  ASSERT_NO_FATAL_FAILURE(RunTicks(form, ticks, 1));

  const double polls = form.Polls;
  ASSERT_NO_FATAL_FAILURE(RunTicks(form, ticks, 150));
  ASSERT_EQ(form.Polls, polls + 150) << "a tick replayed the history or fetched no table";
  ASSERT_NO_FATAL_FAILURE(ExpectCharts(form, hosts, false));

  form.ClearBtnClick();
  const ChartPanel* panel = form.findChild<ChartPanel*>(QStringLiteral("Panel2"));
  EXPECT_TRUE(panel->Stack(ChartSide::In).Series().empty());
  EXPECT_TRUE(panel->Stack(ChartSide::Out).Series().empty());
  ASSERT_NO_FATAL_FAILURE(RunTicks(form, ticks, 1));
  ASSERT_EQ(form.Polls, polls + 151);
  ExpectCharts(form, hosts, true);
}

INSTANTIATE_TEST_SUITE_P(Hosts, FlowkeeperChartsTest, ::testing::Values(40, 80),
                         [](const ::testing::TestParamInfo<int>& row) { return "Hosts" + std::to_string(row.param); });

}  // namespace
}  // namespace flowlens
