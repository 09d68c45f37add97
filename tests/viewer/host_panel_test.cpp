// A host's panel in the real window, offscreen, against a loopback service: opening, answers, reasons, staleness, busy usage.
#include "viewer/main_form.h"

#include "common/clock.h"
#include "tests/viewer/qt_app.h"
#include "tests/viewer/test_http_server.h"
#include "viewer/bar_list.h"
#include "viewer/day_bars.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace flowlens {
namespace {

using viewer_test::App;
using viewer_test::LivePage;
using viewer_test::Page;
using viewer_test::TestHttpServer;
using viewer_test::WaitFor;

constexpr char kHostile[] = "<img src=x onerror=alert(1)><b>laptop</b>";
const QByteArray kPeersPath = "/api/peers?address=192.168.20.15&window=100s";
const QByteArray kUsagePath = "/api/usage?by=day&address=192.168.20.15";
const QByteArray kPeers = R"({"address":"192.168.20.15","window":"100s","from":"2026-12-17T10:00:00Z",
    "peers":[{"address":"93.184.216.34","sent":120000,"received":3000000,"error":0},
             {"address":"10.0.0.9","sent":400000,"received":0,"error":0}],
    "services":[{"protocol":"tcp","port":443,"name":"https","sent":120000,"received":3000000,"error":0}]})";
const QByteArray kUsage = R"({"by":"day","from":"2025-12-01","to":"2025-12-09","billing_day":1,"quota":2000000000,
    "rows":[{"address":"192.168.20.15","name":"","period":"2025-12-08","sent":1000000,"received":499000000}]})";

// Whether every column the grid shows lies whole inside it, with no horizontal scroll bar.
bool ShowsEveryColumn(const HostGrid& grid) {
  for (int column = 0; column < kGridColumns; ++column) {
    if (grid.isColumnHidden(column)) continue;
    if (grid.columnViewportPosition(column) + grid.columnWidth(column) > grid.viewport()->width()) return false;
  }
  return grid.horizontalScrollBar()->maximum() == 0;
}

class HostPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    Server.Set("/", Page{200, LivePage({"192.168.20.15,600,10000,734003,9912004", "192.168.20.7,0,0,5000,5000"})});
    Server.Set("/history", Page{200, "<html></html>"});
    Server.Set("/api/hosts", Page{200, R"({"hosts":[{"address":"192.168.20.15","name":")" + QByteArray(kHostile) +
                                           R"(","mac":"00:11:22:33:44:55","ipv6":["2001:db8::15"]}]})"});
    Server.Set(kPeersPath, Page{200, kPeers});
    Server.Set(kUsagePath, Page{200, kUsage});
  }

  // Makes and shows the window with `settings` lines added, and waits for its first tick.
  void Open(const std::string& settings = "") {
    std::ofstream(Home.filePath(QStringLiteral("Zarudez.ini")).toStdString())
        << "[Settings]\r\nFlowkeeper=" << Server.Address().toStdString() << "\r\n" << settings;
    Form = std::make_unique<TZarudezMainForm>(std::filesystem::path(Home.path().toStdString()), FetchLimits{750, 1500}, Clock);
    Ticks = std::make_unique<QSignalSpy>(Form.get(), &TZarudezMainForm::TickFinished);
    Form->resize(1366, 768);
    Form->show();
    ASSERT_TRUE(WaitFor([&] { return Ticks->count() >= 1; }));
  }
  const HostPanel& Panel() const { return Form->HostDetails(); }
  HostGrid* Grid() { return Form->findChild<HostGrid*>(QStringLiteral("StringGrid1")); }
  bool Answered() { return WaitFor([&] { return Panel().HasAnswered(); }, 8000); }

  QApplication& Application = App();  // before any Qt object of the fixture
  common::ManualClock Clock{46000.5};  // 2025-12-09 12:00:00
  TestHttpServer Server;
  QTemporaryDir Home;
  std::unique_ptr<TZarudezMainForm> Form;
  std::unique_ptr<QSignalSpy> Ticks;
};

TEST_F(HostPanelTest, EnterOnARowOpensItsHostAndEscapeClosesIt) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(Panel().isHidden());
  Grid()->setFocus();
  Grid()->setCurrentIndex(Grid()->model()->index(0, 2));
  QTest::keyClick(Grid(), Qt::Key_Return);
  ASSERT_TRUE(Panel().IsOpen());
  EXPECT_EQ(Panel().HostAddress(), "192.168.20.15");
  ASSERT_TRUE(Answered());
  EXPECT_FALSE(Panel().isHidden());
  EXPECT_GT(Panel().width(), 300) << "the panel has its room beside the grid";

  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Grid(), Qt::Key_Escape);
  EXPECT_FALSE(Panel().IsOpen());
  EXPECT_TRUE(Panel().isHidden());
}

TEST_F(HostPanelTest, FiguresAreTheAnswersAndAHostileNameStaysText) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Form->OpenHost(QStringLiteral("192.168.20.15"));
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(WaitFor([&] { return !Panel().Text("Identity").isEmpty(); }));

  // The name from the device table, shown as the text it is, not as markup.
  const auto* title = Panel().findChild<QLabel*>(QStringLiteral("Title"));
  EXPECT_EQ(title->text(), kHostile);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(Panel().Text("Identity"), "192.168.20.15\nMAC 00:11:22:33:44:55\nIPv6 2001:db8::15");
  EXPECT_EQ(Panel().Text("Totals"), "Received 9.45 MB, sent 716.80 kB in total\nNow 80.00 kb/s in, 4.80 kb/s out");

  ASSERT_EQ(Panel().Peers().Lines().size(), 2u);
  EXPECT_EQ(Panel().Peers().Lines()[0].Label, "93.184.216.34");
  EXPECT_EQ(Panel().Peers().Lines()[0].Received, 3000000);
  EXPECT_EQ(Panel().Peers().Lines()[1].Sent, 400000);
  ASSERT_EQ(Panel().Services().Lines().size(), 1u);
  EXPECT_EQ(Panel().Services().Lines()[0].Detail, "https");
  EXPECT_EQ(Panel().Text("PeersNote"), "Bytes over the last 100 seconds");

  EXPECT_EQ(Panel().Text("UsageHeading"), "This billing month, from 2025-12-01");
  EXPECT_EQ(Panel().Text("UsageFigures"), "Received 475.88 MB, sent 976.56 kB\n476.84 MB of the quota of 1.86 GB (25.0 %)");
  EXPECT_EQ(Panel().UsageDays().Days().size(), 9u);
  EXPECT_FALSE(Panel().IsStale());
}

TEST_F(HostPanelTest, ReasonsOfTheServiceAreShown) {
  struct Case {
    const char* Name;
    Page Peers;
    const char* Note;
  };
  const Case cases[] = {
      {"accounting mode",
       Page{404, R"({"error":"peers and services come from flows: the service reads the router's accounting table"})"},
       "No peers or services: peers and services come from flows: the service reads the router's accounting table"},
      {"a host beyond the tracking limit", Page{200, R"({"address":"192.168.20.15","tracked":false,"reason":"beyond 4096 hosts"})"},
       "beyond 4096 hosts"},
  };
  ASSERT_NO_FATAL_FAILURE(Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Set(kPeersPath, c.Peers);
    Form->OpenHost(QStringLiteral("192.168.20.15"));
    ASSERT_TRUE(WaitFor([&] { return Panel().Text("PeersNote") == c.Note; }, 8000)) << Panel().Text("PeersNote").toStdString();
    EXPECT_TRUE(Panel().Peers().Lines().empty());
    EXPECT_FALSE(Panel().IsStale()) << "the service answered";
    Form->findChild<HostPanel*>()->Close();
  }
}

TEST_F(HostPanelTest, ServiceGoneMarksThePanelStaleAndKeepsItsFigures) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Form->OpenHost(QStringLiteral("192.168.20.15"));
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(WaitFor([&] { return Panel().Peers().Lines().size() == 2; }));
  Server.Stop();
  ASSERT_TRUE(WaitFor([&] { return Panel().IsStale(); }, 8000));
  EXPECT_EQ(Panel().Text("StaleLabel"), "Last update 12:00:00 - service unreachable");
  EXPECT_EQ(Panel().Peers().Lines().size(), 2u);
  EXPECT_TRUE(Panel().Text("UsageFigures").startsWith("Received 475.88 MB"));
  EXPECT_TRUE(Panel().Text("Totals").startsWith("Received 9.45 MB"));
}

TEST_F(HostPanelTest, BusyUsageIsAskedAgainAfterRetryAfter) {
  Server.Set(kUsagePath, Page{503, R"({"error":"the service is answering other large queries"})", 0, false, false, 1, 0,
                              "Retry-After: 1\r\n"});
  ASSERT_NO_FATAL_FAILURE(Open());
  QElapsedTimer since_busy;
  Form->OpenHost(QStringLiteral("192.168.20.15"));
  ASSERT_TRUE(WaitFor([&] { return Server.Requests(kUsagePath) == 1; }));
  since_busy.start();
  QTest::qWait(300);
  EXPECT_EQ(Panel().Text("UsageFigures"), "Loading…") << "busy is no error";
  EXPECT_FALSE(Panel().IsStale());
  Server.Set(kUsagePath, Page{200, kUsage});
  ASSERT_TRUE(WaitFor([&] { return Panel().Text("UsageFigures").startsWith("Received"); }, 5000));
  EXPECT_GE(since_busy.elapsed(), 600);
  EXPECT_EQ(Server.Requests(kUsagePath), 2);
}

TEST_F(HostPanelTest, ChartsStepAsideWhereTheyWouldBeTooNarrowBesideThePanel) {
  struct Case {
    int Width;
    bool ChartsBesidePanel;
  };
  // The grid with its MAC column, the panel and readable charts fit 1366 pixels, not 1024.
  const Case cases[] = {{1366, true}, {1024, false}};
  ASSERT_NO_FATAL_FAILURE(Open("MacColumn=1\r\n"));
  auto* charts_column = Form->findChild<QWidget*>(QStringLiteral("Panel3"));
  const auto* charts = Form->findChild<ChartPanel*>(QStringLiteral("Panel2"));
  auto resize = [&](int width) {
    Form->resize(width, 768);
    return WaitFor([&] { return Form->width() == width; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    ASSERT_TRUE(resize(c.Width));
    EXPECT_TRUE(charts_column->isVisible()) << "the panel is closed";
    EXPECT_GE(charts->width(), 400) << "the charts' own least width";

    Form->OpenHost(QStringLiteral("192.168.20.15"));
    EXPECT_EQ(charts_column->isVisible(), c.ChartsBesidePanel);
    EXPECT_TRUE(ShowsEveryColumn(*Grid()));
    if (c.ChartsBesidePanel) {
      EXPECT_GE(charts->width(), charts->ReadableWidth());
    }
    Form->findChild<HostPanel*>()->Close();
    EXPECT_TRUE(charts_column->isVisible());
  }

  // A window widened beside the open panel gets its charts back, and loses them again when narrowed.
  Form->OpenHost(QStringLiteral("192.168.20.15"));
  ASSERT_FALSE(charts_column->isVisible());
  ASSERT_TRUE(resize(1366));
  EXPECT_TRUE(charts_column->isVisible());
  EXPECT_GE(charts->width(), charts->ReadableWidth());
  ASSERT_TRUE(resize(1024));
  EXPECT_FALSE(charts_column->isVisible());
  EXPECT_TRUE(ShowsEveryColumn(*Grid()));
}

// The charts' caption carries the service's note; while they step aside, the panel shows it.
TEST_F(HostPanelTest, ServiceNoteMovesToThePanelWhileTheChartsStepAside) {
  const QString silent = QStringLiteral("No flows from 192.168.20.1 since 2025/12/09 11:58:00");
  Server.Set("/api/status", Page{200, R"({"stale":true,"flow_input":{"silent":true,"notes":[")" + silent.toUtf8() + R"("]}})"});
  ASSERT_NO_FATAL_FAILURE(Open("MacColumn=1\r\n"));
  auto* charts_column = Form->findChild<QWidget*>(QStringLiteral("Panel3"));
  auto* note = Form->findChild<HostPanel*>()->findChild<QLabel*>(QStringLiteral("ServiceNote"));
  ASSERT_TRUE(WaitFor([&] { return Form->findChild<QLabel*>(QStringLiteral("TopPanel"))->text().endsWith(silent); }, 8000));
  Form->OpenHost(QStringLiteral("192.168.20.15"));
  EXPECT_TRUE(charts_column->isVisible());
  EXPECT_FALSE(note->isVisible()) << "the charts' caption says it";

  Form->resize(1024, 768);
  ASSERT_TRUE(WaitFor([&] { return !charts_column->isVisible(); }));
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), silent);

  Form->resize(1366, 768);
  ASSERT_TRUE(WaitFor([&] { return charts_column->isVisible(); }));
  EXPECT_FALSE(note->isVisible());
}

TEST_F(HostPanelTest, MacColumnIsRememberedInTheSettings) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_FALSE(Grid()->MacColumnShown());
  Form->SetMacColumnShown(true);
  ASSERT_TRUE(WaitFor([&] { return Grid()->Cells().Cell(kMacColumn, 1) == "00:11:22:33:44:55"; }, 8000));
  EXPECT_EQ(Grid()->Cells().Cell(kMacColumn, 2), "");
  EXPECT_GE(Grid()->columnWidth(kMacColumn), Grid()->fontMetrics().horizontalAdvance(QStringLiteral("00:11:22:33:44:55")));

  // The next window starts with the column as it was left; the other settings stay.
  const std::filesystem::path home = Home.path().toStdString();
  for (const bool shown : {true, false}) {
    Form->SetMacColumnShown(shown);
    Form = std::make_unique<TZarudezMainForm>(home, FetchLimits{}, Clock);
    EXPECT_EQ(Grid()->MacColumnShown(), shown);
    EXPECT_EQ(Form->ServiceAddress, Server.Address().toStdString());
  }
}

}  // namespace
}  // namespace flowlens
