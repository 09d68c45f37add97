// The real main window, offscreen, against a loopback service: grid, labels, ticks, replays, bad input.
#include "viewer/main_form.h"

#include "common/clock.h"
#include "tests/viewer/qt_app.h"
#include "tests/viewer/test_http_server.h"
#include "viewer/charts/chart_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

namespace flowlens {
namespace {

using viewer_test::App;
using viewer_test::HistoryPage;
using viewer_test::LivePage;
using viewer_test::Page;
using viewer_test::TestHttpServer;
using viewer_test::WaitFor;

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    Server.Set("/", Page{200, LivePage({"192.168.20.15,600,10000,734003,9912004", "192.168.20.7,0,0,5000,5000"})});
    Server.Set("/history", Page{200, HistoryPage({})});
    Server.Set("/api/status", Page{200, R"({"traffic_source":"Accounting","stale":false,"flow_input":null})"});
    Server.Set("/ip", Page{200, "<html><head><title>IP info from Mikrotik</title></head>DHCP Leases:<br>\r"
                                "192.168.20.15 = Accounting-Laptop-01<br>\r</body></html>"});
  }
  void TearDown() override { Form.reset(); }

  void WriteSettings(const std::string& extra = "") {
    std::ofstream(Home.filePath(QStringLiteral("Zarudez.ini")).toStdString())
        << "[Settings]\r\nFlowkeeper=" << Server.Address().toStdString() << "\r\n" << extra;
  }
  // Makes and shows the window; waits for its first tick.
  void Open(const std::string& extra = "", FetchLimits limits = FetchLimits{750, 1500}) {
    WriteSettings(extra);
    Form = std::make_unique<TZarudezMainForm>(std::filesystem::path(Home.path().toStdString()), limits, Clock);
    Ticks = std::make_unique<QSignalSpy>(Form.get(), &TZarudezMainForm::TickFinished);
    Form->show();
    ASSERT_TRUE(WaitFor([&] { return Ticks->count() >= 1; }));
  }
  bool WaitTicks(int more) {
    const qsizetype target = Ticks->count() + more;
    return WaitFor([&] { return Ticks->count() >= target; }, 8000);
  }
  QString Cell(int column, int row) { return Grid()->Cells().Cell(column, row); }
  HostGrid* Grid() { return Form->findChild<HostGrid*>(QStringLiteral("StringGrid1")); }
  QString Text(const char* label) { return Form->findChild<QLabel*>(QLatin1String(label))->text(); }

  QApplication& Application = App();  // before any Qt object of the fixture
  common::ManualClock Clock{46000.5};  // 2025-12-09 12:00:00
  TestHttpServer Server;
  QTemporaryDir Home;
  std::unique_ptr<TZarudezMainForm> Form;
  std::unique_ptr<QSignalSpy> Ticks;
};

TEST_F(MainFormTest, CreationReadsSettingsAndDefaults) {
  Open("BoldCharCount=abc\r\n");
  EXPECT_EQ(Form->ServiceAddress, Server.Address().toStdString());
  EXPECT_EQ(Form->BoldCharCount, 11);
  EXPECT_EQ(Form->windowTitle(), "Norvex Traffic Monitor - V1.0.3");
  EXPECT_DOUBLE_EQ(Form->Factor, 0.008);
  EXPECT_EQ(Text("TopPanel"), "Traffic graph - top 30 (bits/s)");
  for (const char* hidden : {"StartBtn", "Button2", "SaveBtn", "StartedLabel", "lblKeepAlive", "lblSeries", "TrackBar1", "Button1",
                             "cbLegend"}) {
    SCOPED_TRACE(hidden);
    EXPECT_TRUE(Form->findChild<QWidget*>(QLatin1String(hidden))->isHidden());
  }
  EXPECT_TRUE(Text("StartedLabel").startsWith("Started: "));
  EXPECT_EQ(Grid()->Cells().headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Recv Speed");
}

TEST_F(MainFormTest, LiveTableFillsGridNamesAndSummaries) {
  Open();
  EXPECT_EQ(Grid()->Cells().GridRowCount(), 3);
  EXPECT_EQ(Cell(1, 1), "Accounting-Lapt");
  EXPECT_EQ(Cell(2, 1), "192.168.20.15");
  EXPECT_EQ(Cell(3, 1), "80.00 kb/s");
  EXPECT_EQ(Cell(4, 1), "4.80 kb/s");
  EXPECT_EQ(Cell(5, 1), "9.45 MB");
  EXPECT_EQ(Cell(6, 1), "716.80 kB");
  EXPECT_EQ(Cell(1, 2), "");
  EXPECT_EQ(Cell(3, 2), "");
  EXPECT_EQ(Text("IRLabel"), "80.00 kb/s, 9.46 MB");
  EXPECT_EQ(Text("ISLabel"), "4.80 kb/s, 721.68 kB");
  EXPECT_EQ(Text("lblKeepAlive"), "KeepAlive ON");
  EXPECT_GE(Form->Polls, 1);
  EXPECT_GT(Form->LastTickDays, 0);
  EXPECT_EQ(Server.Requests("/ip"), 1);
  EXPECT_EQ(Server.Requests("/history"), 1);
}

TEST_F(MainFormTest, BytesUnitReplaysHistoryAndRenamesCaptions) {
  Open();
  Server.Set("/history", Page{200, HistoryPage({{"10.0.0.1,1,1,1,1"}, {"10.0.0.1,2,2,2,2"}, {"10.0.0.1,3,3,3,3"}})});
  const double polls = Form->Polls;
  QRadioButton* bytes = nullptr;
  for (QRadioButton* button : Form->findChildren<QRadioButton*>()) {
    if (button->text() == "bytes/s") bytes = button;
  }
  ASSERT_NE(bytes, nullptr);
  bytes->click();
  EXPECT_DOUBLE_EQ(Form->Factor, 0.001);
  EXPECT_EQ(Text("TopPanel"), "Traffic graph - top 30 (bytes/s)");
  ASSERT_TRUE(WaitFor([&] { return Server.Requests("/history") == 2; }));
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_GE(Form->Polls, polls + 3);
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Cell(3, 1), "9.77 kB/s");
}

TEST_F(MainFormTest, AverageBoxChoosesTheLivePage) {
  Open();
  Server.Set("/average/1", Page{200, LivePage({"10.9.9.9,1,1,1,1"})});
  Form->findChild<QCheckBox*>(QStringLiteral("cbAverage"))->click();
  ASSERT_TRUE(WaitFor([&] { return Server.Requests("/average/1") >= 1; }));
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Cell(2, 1), "10.9.9.9");
}

TEST_F(MainFormTest, BadAnswersKeepTheLastGoodState) {
  Open();
  const QString good_label = Text("IRLabel");
  const double polls = Form->Polls;
  const std::pair<const char*, Page> bad[] = {
      {"error status", Page{500, "Internal error"}},
      {"garbage", Page{200, "\x01\x02garbage\r\nmore, garbage\r\n\xff\xfe"}},
      {"empty body", Page{200, ""}},
      {"ten megabytes of one line", Page{200, QByteArray(10 * 1024 * 1024, 'x')}},
      {"never answers", Page{200, "", 0, true}},
  };
  for (const auto& [name, page] : bad) {
    SCOPED_TRACE(name);
    Server.Set("/", page);
    ASSERT_TRUE(WaitTicks(2));
    EXPECT_EQ(Cell(2, 1), "192.168.20.15");
    EXPECT_EQ(Text("IRLabel"), good_label);
    EXPECT_DOUBLE_EQ(Form->Polls, polls);
  }
  Server.Stop();
  ASSERT_TRUE(WaitTicks(2));
  EXPECT_EQ(Cell(2, 1), "192.168.20.15");
  EXPECT_EQ(Text("IRLabel"), good_label);
  EXPECT_DOUBLE_EQ(Form->Polls, polls);
}

TEST_F(MainFormTest, SlowServiceNeitherFreezesNorOverlapsTicks) {
  Open("", FetchLimits{});  // the default read limit, 5 s
  Server.Set("/", Page{200, LivePage({"10.1.1.1,5,5,5,5"}), 3000});
  const int before = Server.Requests("/");
  ASSERT_TRUE(WaitFor([&] { return Server.Requests("/") == before + 1 && Form->InTick; }, 3000));
  // The event loop keeps turning while the tick waits for the answer, and no second tick starts.
  int turns = 0;
  EXPECT_TRUE(WaitFor([&] { return ++turns > 10; }));
  EXPECT_TRUE(Form->InTick);
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Server.Requests("/"), before + 1);
  EXPECT_EQ(Cell(2, 1), "10.1.1.1");
}

TEST_F(MainFormTest, HistoryWithAThousandSeparatorsIsFedWithoutStoppingTheWindow) {
  std::vector<std::vector<QByteArray>> tables(1000, std::vector<QByteArray>{"10.0.0.1,1,1,1,1", "10.0.0.2,2,2,2,2"});
  Server.Set("/history", Page{200, HistoryPage(tables)});
  Open();
  EXPECT_GE(Form->Polls, 1001);
}

TEST_F(MainFormTest, GapOfMoreThanFiveSecondsReplaysTheHistory) {
  Open();
  Form->Button2Click();
  ASSERT_TRUE(WaitFor([&] { return !Form->InTick; }));
  const int replays = Server.Requests("/history");
  Clock.Advance(std::chrono::seconds(5));  // exactly five: no replay
  Form->Timer1Timer();
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Server.Requests("/history"), replays);
  Clock.Advance(std::chrono::milliseconds(5001));
  Form->Timer1Timer();
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Server.Requests("/history"), replays + 1);
}

TEST_F(MainFormTest, ClickOnTheSelectedUnitReplaysNothing) {
  Open();
  const int replays = Server.Requests("/history");
  for (QRadioButton* button : Form->findChildren<QRadioButton*>()) {
    if (button->text() == "bits/s" || button->text() == "Data transferred") button->click();
  }
  ASSERT_TRUE(WaitTicks(2));
  EXPECT_EQ(Server.Requests("/history"), replays);
  EXPECT_DOUBLE_EQ(Form->Factor, 0.008);
}

TEST_F(MainFormTest, StaleTableIsMarkedUntilTheNextGoodOne) {
  Open("", FetchLimits{750, 1000});
  const QString live_caption = Text("TopPanel");
  struct Case {
    const char* Name;
    Page Answer;
    const char* Note;
  };
  const Case cases[] = {
      {"error status", Page{500, "Internal error"}, "Last update 12:00:00 - error page"},
      {"an answer that is no table", Page{200, "garbage"}, "Last update 12:00:00 - error page"},
      {"no answer", Page{200, "", 0, true}, "Last update 12:00:00 - no answer in time"},
  };
  const Page good = Page{200, LivePage({"192.168.20.15,600,10000,734003,9912004"})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Set("/", c.Answer);
    ASSERT_TRUE(WaitTicks(2));
    EXPECT_EQ(Text("TopPanel"), live_caption + u'\n' + QLatin1String(c.Note));
    EXPECT_TRUE(Form->findChild<QLabel*>(QStringLiteral("IRLabel"))->styleSheet().contains("gray"));
    EXPECT_EQ(Cell(3, 1), "80.00 kb/s");  // the last state stays
    Server.Set("/", good);
    ASSERT_TRUE(WaitTicks(2));
    EXPECT_EQ(Text("TopPanel"), live_caption);
    EXPECT_FALSE(Form->findChild<QLabel*>(QStringLiteral("IRLabel"))->styleSheet().contains("gray"));
  }
  Server.Stop();
  ASSERT_TRUE(WaitTicks(2));
  EXPECT_EQ(Text("TopPanel"), live_caption + QStringLiteral("\nLast update 12:00:00 - service unreachable"));
}

// The service's notes on its flow input come with the names: a silent input
// marks the window stale although its pages still answer.
TEST_F(MainFormTest, FlowNotesOfTheServiceShowInTheCaption) {
  Server.Set("/api/status", Page{200, R"({"stale":true,"flow_input":{"silent":true,"notes":[)"
                                      R"("No flows from 192.168.20.1 since 2025/12/09 11:58:00",)"
                                      R"("Flows arrive from 10.0.0.7, which is not in FlowExporters"]}})"});
  Open();
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Text("TopPanel"), "Traffic graph - top 30 (bits/s)\nNo flows from 192.168.20.1 since 2025/12/09 11:58:00"
                              " - Flows arrive from 10.0.0.7, which is not in FlowExporters");
  EXPECT_TRUE(Form->findChild<QLabel*>(QStringLiteral("IRLabel"))->styleSheet().contains("gray"));
}

TEST_F(MainFormTest, EveryControlFitsAThousandPixelWideWindow) {
  Server.Set("/", Page{200, LivePage({"10.0.0.1,1234567890,1234567890,88888888888888,88888888888888"})});
  Open();
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_LE(Form->minimumSizeHint().width(), 1000);
  Form->resize(1000, 700);
  QApplication::processEvents();
  const QWidget* panel = Form->findChild<QWidget*>(QStringLiteral("Panel1"));
  QList<QWidget*> controls;
  for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) controls << button;
  for (QLabel* label : panel->findChildren<QLabel*>()) controls << label;
  for (QGroupBox* group : panel->findChildren<QGroupBox*>()) controls << group;
  for (const QWidget* control : controls) {
    if (!control->isVisible()) continue;
    SCOPED_TRACE((control->objectName() + u' ' + control->property("text").toString()).toStdString());
    const QRect where(control->mapTo(panel, QPoint(0, 0)), control->size());
    EXPECT_TRUE(panel->rect().contains(where)) << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
    // A push button's caption needs only its text (the style's 80-pixel
    // minimum is padding); every other control its whole size hint.
    const auto* button = qobject_cast<const QPushButton*>(control);
    const int needed = button ? button->fontMetrics().horizontalAdvance(button->text()) + 8 : control->sizeHint().width();
    EXPECT_GE(control->width(), needed);
  }
}

TEST_F(MainFormTest, LineCapacitiesBeyondThirtyTwoBits) {
  Open("LineCapacityInBit=40000000000\r\nLineCapacityOutBit= 5000000000 \r\n");
  Form->findChild<QCheckBox*>(QStringLiteral("cbCapacity"))->click();
  const ChartPanel* panel = Form->findChild<ChartPanel*>(QStringLiteral("Panel2"));
  EXPECT_DOUBLE_EQ(panel->Chart(ChartSide::In)->FixedMaximum(), 40000000000.0 / 8 * 0.008);
  EXPECT_DOUBLE_EQ(panel->Chart(ChartSide::Out)->FixedMaximum(), 5000000000.0 / 8 * 0.008);
}

TEST_F(MainFormTest, CurrentSpeedLocksTheActiveBoxAndHidesIdleHosts) {
  Open();
  QCheckBox* active = Form->findChild<QCheckBox*>(QStringLiteral("cbActiveIPs"));
  active->click();
  EXPECT_FALSE(active->isChecked());
  for (QRadioButton* button : Form->findChildren<QRadioButton*>()) {
    if (button->text() == "Current speed") button->click();
  }
  EXPECT_TRUE(active->isChecked());
  EXPECT_FALSE(active->isEnabled());
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Grid()->Cells().GridRowCount(), 2);
  for (QRadioButton* button : Form->findChildren<QRadioButton*>()) {
    if (button->text() == "Data transferred") button->click();
  }
  EXPECT_TRUE(active->isEnabled());
  EXPECT_TRUE(active->isChecked());
}

TEST_F(MainFormTest, NamesFromALargeEightBitFile) {
  const std::string path = Home.filePath(QStringLiteral("names.txt")).toStdString();
  {
    std::ofstream names(path, std::ios::binary);
    for (int i = 0; i < 100000; ++i) names << "10." << i / 65536 << '.' << (i / 256) % 256 << '.' << i % 256 << "=Caf\xE9-" << i << "\r\n";
    names << "192.168.20.15=Stra\xDF" "e\r\n";
  }
  Open("IPSource=" + path + "\r\n");
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(Form->HostNames.Count(), 100001);
  EXPECT_EQ(Cell(1, 1), QString::fromUtf8("Straße"));
  EXPECT_EQ(Form->HostNames.Lookup("10.1.134.159"), "Caf\xE9-99999");
}

// Collects the URLs the window asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> Urls;
 public slots:
  void Open(const QUrl& url) { Urls.push_back(url); }
};

TEST_F(MainFormTest, CommandsOfThePanel) {
  Open();
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
  Form->Image1Click();
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.Urls.size(), 1u);
  EXPECT_EQ(catcher.Urls[0].toString(), "https://flowkeeper.example/");

  const QStringList lines = Form->Button1Text().split(u'\r');
  ASSERT_EQ(lines.size(), 9);
  EXPECT_TRUE(lines[0].startsWith("Panel2 "));
  EXPECT_EQ(lines[8], "ChartOut.BottomAxis.LabelsSize 15");

  const QString grid_before = Cell(2, 1);
  Form->ClearBtnClick();
  EXPECT_EQ(Cell(2, 1), grid_before);
  EXPECT_TRUE(Text("StartedLabel").startsWith("Started: "));
}

// Runs `inspect` on the modal dialog that `open` shows, then closes it.
template <typename Dialog>
bool WithModal(const std::function<void()>& open, const std::function<void(Dialog&)>& inspect) {
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      poll.stop();
      seen = true;
      inspect(*dialog);
    }
  });
  poll.start(20);
  open();
  return seen;
}

TEST_F(MainFormTest, SaveDialogOffersTrafficCsvAndWritesNothing) {
  Open();
  QTemporaryDir folder;
  QStringList filters;
  QString chosen;
  ASSERT_TRUE(WithModal<QFileDialog>([&] { Form->SaveBtnClick(); },
                                     [&](QFileDialog& dialog) {
                                       filters = dialog.nameFilters();
                                       chosen = dialog.selectedFiles().value(0);
                                       dialog.setDirectory(folder.path());
                                       dialog.selectFile(QStringLiteral("traffic.csv"));
                                       QMetaObject::invokeMethod(&dialog, "accept");  // protected: the button's way in
                                     }));
  EXPECT_EQ(filters, (QStringList{"CSV files (*.csv)", "All files (*)"}));
  EXPECT_TRUE(chosen.endsWith("/traffic.csv"));
  EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(MainFormTest, Button1ShowsTheLayoutFigures) {
  Open();
  QString shown;
  ASSERT_TRUE(WithModal<QMessageBox>([&] { Form->Button1Click(); },
                                     [&](QMessageBox& box) {
                                       shown = box.text();
                                       box.accept();
                                     }));
  EXPECT_EQ(shown, Form->Button1Text());
}

}  // namespace
}  // namespace flowlens

#include "main_form_test.moc"
