// TZarudezMainForm: the viewer's main window, its controls, timers and the poll tick.
#include "viewer/main_form.h"

#include "common/days.h"
#include "common/table_header.h"
#include "viewer/host_names.h"
#include "viewer/logo.h"
#include "viewer/number_format.h"
#include "viewer/page_lines.h"
#include "viewer/tick_guard.h"
#include "viewer/viewer_settings.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace flowlens {

namespace {

constexpr int kPollIntervalMs = 1000;
constexpr int kHostsIntervalMs = 30000;
constexpr double kReplayAfterSeconds = 5;

QString LocalTimeText(double days) {
  const QLocale locale;
  const QDateTime when = DaysToDateTime(days);
  return locale.toString(when.date(), QLocale::ShortFormat) + u' ' + locale.toString(when.time(), QLocale::LongFormat);
}

QString SummaryText(int64_t speed, int64_t total, bool in_bits) {
  const QLocale locale;
  return SpeedText(speed, in_bits, locale) + QStringLiteral(", ") + FormatBytes(total, false, locale);
}

}  // namespace

TZarudezMainForm::TZarudezMainForm(std::filesystem::path home, FetchLimits limits, const common::Clock& clock, QWidget* parent)
    : QWidget(parent), HttpClient(limits), Home(std::move(home)), Clock(clock) {
  setWindowTitle(QStringLiteral("Norvex Traffic Monitor - V1.0.3"));
  QFont form_font(QStringLiteral("MS Sans Serif"));
  form_font.setPointSize(8);
  setFont(form_font);
  resize(1008, 591);

  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);
  BuildPanel1();
  main_layout->addWidget(Panel1);
  Splitter2 = new QSplitter(Qt::Horizontal, this);
  Splitter2->setObjectName(QStringLiteral("Splitter2"));
  main_layout->addWidget(Splitter2, 1);

  StringGrid1 = new HostGrid(Splitter2);
  StringGrid1->setMinimumWidth(100);
  StringGrid1->setMaximumWidth(560);
  StringGrid1->setMinimumHeight(200);
  BuildHostPanel();
  BuildPanel3();
  Splitter2->setOpaqueResize(true);
  Splitter2->setChildrenCollapsible(false);
  Splitter2->setHandleWidth(4);
  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 0);
  Splitter2->setStretchFactor(2, 1);
  Splitter2->setSizes({549, 0, 1008 - 549});

  Timer1 = new QTimer(this);
  Timer1->setInterval(kPollIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TZarudezMainForm::Timer1Timer);
  HostsTimer = new QTimer(this);
  HostsTimer->setInterval(kHostsIntervalMs);
  connect(HostsTimer, &QTimer::timeout, this, &TZarudezMainForm::LoadHostNames);
  HostsTimer->start();

  // FormCreate: the charts start without series, then the settings read once.
  Panel2->ClearSeries();
  Panel2->InitChartLayout();
  ChartsMinimumWidth = Panel2->minimumWidth();
  const StartupSettings settings = ReadStartupSettings(Home);
  ServiceAddress = settings.ServiceAddress;
  BoldCharCount = settings.BoldCharCount;
  if (!settings.ServicePassword.empty()) KeepSettingsPrivate(Home);
  HttpClient.SetLogin(ServiceUrl(""), QString::fromStdString(settings.ServiceUser),
                      QString::fromStdString(settings.ServicePassword));
  StringGrid1->SetBoldCharCount(BoldCharCount);
  StringGrid1->SetMacColumnShown(ReadMacColumn(Home));
}

TZarudezMainForm::~TZarudezMainForm() = default;

void TZarudezMainForm::BuildPanel3() {
  Panel3 = new QWidget(Splitter2);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  auto* layout = new QVBoxLayout(Panel3);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TopPanel = new QLabel(Panel3);
  TopPanel->setObjectName(QStringLiteral("TopPanel"));
  TopPanel->setFixedHeight(33);
  TopPanel->setAlignment(Qt::AlignCenter);
  TopPanel->setWordWrap(true);  // the stale note goes on a second line
  QFont caption_font(QStringLiteral("MS Sans Serif"));
  caption_font.setPixelSize(13);
  TopPanel->setFont(caption_font);
  TopPanel->setStyleSheet(QStringLiteral("color: navy;"));
  layout->addWidget(TopPanel);
  Panel2 = new ChartPanel(Panel3);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  layout->addWidget(Panel2, 1);
  connect(Panel2, &ChartPanel::SeriesHovered, this, &TZarudezMainForm::ShowSeries);
}

bool TZarudezMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Image1Click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TZarudezMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!Shown) {
    Shown = true;
    FormShow();
  }
}

void TZarudezMainForm::FormShow() {
  rgSpeedClick();
  StringGrid1->setColumnWidth(0, 20);
  StringGrid1->setColumnWidth(1, 120);
  StringGrid1->setColumnWidth(2, 100);
  StringGrid1->Cells().SetHeaderTexts({QString(), QStringLiteral("HOST"), QStringLiteral("IP"), QStringLiteral("Recv Speed"),
                                       QStringLiteral("Send Speed"), QStringLiteral("Recv Total"), QStringLiteral("Send Total"),
                                       QStringLiteral("MAC")});
  ArrangeSplitter();
  LoadHostNames();
  StartBtn->click();
  Timer1Timer();
}

QString TZarudezMainForm::ServiceUrl(const char* path) const {
  return QString::fromStdString(ServiceBase(ServiceAddress)) + QLatin1String(path);
}

QString TZarudezMainForm::SelectedSpeedItem() const {
  return SpeedInBits->isChecked() ? SpeedInBits->text() : SpeedInBytes->text();
}

void TZarudezMainForm::ArrangeSplitter() {
  // Value columns wider than 70 pixels (a wider font) widen the
  // grid as far as the window allows, so that every column shows.
  const int grid_width = GridWidth();
  StringGrid1->setMaximumWidth(std::max(560, grid_width));
  const bool panel_open = !DetailsPanel->isHidden();
  const int panel_width = panel_open ? DetailsPanel->minimumWidth() : 0;
  // Beside the host panel the charts keep the room their axis labels need, or step aside for the grid.
  const bool charts_shown = !panel_open || ChartsFitBesidePanel();
  Panel2->setMinimumWidth(panel_open ? Panel2->ReadableWidth() : ChartsMinimumWidth);
  Panel3->setVisible(charts_shown);
  Splitter2->setSizes({grid_width, panel_width, charts_shown ? std::max(0, width() - grid_width - panel_width) : 0});
  // A window too narrow for the whole grid beside the charts' least width takes it from HOST.
  StringGrid1->FitHostColumn();
  ShowStaleness();  // the charts' caption note moves to the panel while they step aside
}

int TZarudezMainForm::GridWidth() const { return std::max(549, StringGrid1->FullWidth()); }

bool TZarudezMainForm::ChartsFitBesidePanel() const {
  const int room = width() - GridWidth() - DetailsPanel->minimumWidth() - 2 * Splitter2->handleWidth();
  return room >= Panel2->ReadableWidth();
}

void TZarudezMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The charts come back beside the host panel once the window is wide enough, and step aside when it is not.
  if (!DetailsPanel->isHidden() && ChartsFitBesidePanel() == Panel3->isHidden()) ArrangeSplitter();
}

void TZarudezMainForm::LoadHostNames() {
  LoadDevices();
  const std::string source = ReadIPSource(Home, ServiceAddress);
  HttpClient.FetchLines(QString::fromStdString(source), ClientUse::Keep, [this](std::optional<std::vector<std::string>> lines) {
    HostNames.SetSorted(false);
    if (lines) HostNames.Assign(std::move(*lines));
    TidyHostNames(HostNames);
  });
  HttpClient.FetchLines(ServiceUrl("/api/status"), ClientUse::Keep,
                        [this](std::optional<std::vector<std::string>> lines) { Flow = ReadFlowNotice(lines); ShowStaleness(); });
}

void TZarudezMainForm::StartBtnClick() {
  StartedLabel->setText(QStringLiteral("Started: ") + LocalTimeText(Clock.NowAsDays()));
  Timer1->start();
}

void TZarudezMainForm::Button2Click() { Timer1->stop(); }

void TZarudezMainForm::Timer1Timer() {
  if (InTick) return;  // the previous tick is still waiting for its page
  InTick = true;
  const double tick_start = Clock.NowAsDays();
  if (LastTickDays > 0 && common::DaysToSeconds(tick_start - LastTickDays) > kReplayAfterSeconds) {
    ClearBtn->click();
    ReplayHistory([this](bool completed) { FinishTick(Clock.NowAsDays(), completed); });
    return;
  }
  const QString url = ServiceUrl(cbAverage->isChecked() ? "" : "/average/1");
  HttpClient.FetchLines(url, ClientUse::Keep, [this, tick_start](std::optional<std::vector<std::string>> lines) {
    bool completed = false;  // stays false when UpdateTraffic throws
    const TickGuard guard([&] { FinishTick(tick_start, completed); });
    if (!lines) {
      Stale = ReasonOf(HttpClient.LastFailure());
      completed = true;
      return;
    }
    completed = UpdateTraffic(*lines, true);
  });
}

void TZarudezMainForm::FinishTick(double tick_start, bool completed) {
  try {
    if (completed) {
      Panel2->ColourSeries(ChartSide::In);
      Panel2->ColourSeries(ChartSide::Out);
      Panel2->LayoutCharts();
      LastTickDays = tick_start;
    }
    ShowStaleness();
    ShowHostDetails();
    DetailsPanel->Refresh();
  } catch (...) {
    // An error ends the tick silently; LastTickDays keeps its value.
  }
  InTick = false;
  emit TickFinished();
}

void TZarudezMainForm::ReplayHistory(std::function<void(bool)> then) {
  HttpClient.FetchLines(ServiceUrl("/history"), ClientUse::Fresh,
                        [this, then = std::move(then)](std::optional<std::vector<std::string>> page) {
                          bool completed = false;  // stays false when a table throws
                          const TickGuard guard([&] {
                            if (then) then(completed);
                          });
                          completed = true;
                          if (!page) return;
                          for (const std::vector<std::string>& table : SplitHistory(*page)) {
                            completed = UpdateTraffic(table, false);
                            if (!completed) break;
                          }
                        });
}

bool TZarudezMainForm::UpdateTraffic(const std::vector<std::string>& lines, bool live) {
  // A page whose first line is not the table header is no table (an error
  // page, garbage): the last good state stays, marked stale.
  if (lines.empty() || lines.front().find(common::kTableHeader) == std::string::npos) {
    if (live) Stale = StaleReason::ErrorPage;
    return true;
  }
  const TableOptions options{live, SortBySpeed->isChecked(), cbActiveIPs->isChecked()};
  TableView view = BuildTableView(lines, options);
  const bool in_bits = SpeedInBits->isChecked();

  // Replayed tables name no hosts: their series take the address as title.
  std::vector<QString> names = live ? DisplayNames(view.Hosts, HostNames) : std::vector<QString>(view.Hosts.size());
  const std::vector<QString> macs = live && StringGrid1->MacColumnShown() ? MacAddresses(view.Hosts, Devices) : std::vector<QString>();
  StringGrid1->Cells().ShowRows(RowTexts(view, names, macs, in_bits, QLocale()), view.RowCount);

  try {
    for (const TablePlot& plot : view.Plots) {
      const HostLine& host = view.Hosts[static_cast<size_t>(plot.Host)];
      const QString& name = names[static_cast<size_t>(plot.Host)];
      const QString address = DecodeText(host.Address);
      Panel2->PlotHost(ChartSide::In, plot.Position, name, address, static_cast<double>(host.RecvSpeed) * Factor, Polls);
      Panel2->PlotHost(ChartSide::Out, plot.Position, name, address, static_cast<double>(host.SendSpeed) * Factor, Polls);
    }
    if (view.PlotOther) {
      const QString other = QStringLiteral("Other");
      const QString nowhere = QStringLiteral("0.0.0.0");
      Panel2->PlotHost(ChartSide::In, view.OtherPosition, other, nowhere, static_cast<double>(view.OtherRecvSpeed) * Factor, Polls);
      Panel2->PlotHost(ChartSide::Out, view.OtherPosition, other, nowhere, static_cast<double>(view.OtherSendSpeed) * Factor, Polls);
    }
  } catch (const std::out_of_range&) {
    return false;
  }
  Polls += 1;
  Panel2->PadSeries(ChartSide::In, Polls);
  Panel2->PadSeries(ChartSide::Out, Polls);
  ISLabel->setText(SummaryText(view.SendSpeedSum, view.SendTotalSum, in_bits));
  IRLabel->setText(SummaryText(view.RecvSpeedSum, view.RecvTotalSum, in_bits));
  if (live) {
    Stale.reset();
    LastTableDays = Clock.NowAsDays();
    LastTable = std::move(view);
    LastNames = std::move(names);
  }
  return true;
}

void TZarudezMainForm::ShowStaleness() {
  const QString note = CaptionNote(Stale, LastTableDays, Flow);
  DetailsPanel->ShowServiceNote(Panel3->isHidden() ? note : QString());
  TopPanel->setText(QStringLiteral("Traffic graph - top 30 (") + SelectedSpeedItem() + u')' + (note.isEmpty() ? QString() : u'\n' + note));
  const bool stale = Stale || Flow.Silent;
  TopPanel->setStyleSheet(stale ? QStringLiteral("color: maroon;") : QStringLiteral("color: navy;"));
  IRLabel->setStyleSheet(stale ? QStringLiteral("color: gray;") : QStringLiteral("color: fuchsia;"));
  ISLabel->setStyleSheet(stale ? QStringLiteral("color: gray;") : QStringLiteral("color: blue;"));
}

void TZarudezMainForm::RadioGroup1Click() {
  if (SortBySpeed->isChecked()) {
    cbActiveIPs->setChecked(true);
    cbActiveIPs->setEnabled(false);
  } else {
    cbActiveIPs->setEnabled(true);
  }
}

void TZarudezMainForm::rgSpeedClick() {
  Factor = SpeedInBits->isChecked() ? 8.0 / 1000.0 : 1.0 / 1000.0;
  cbCapacityClick();
  ReplayHistory();
  Panel2->SetUnitCaptions(SelectedSpeedItem());
  ShowStaleness();
}

void TZarudezMainForm::cbCapacityClick() {
  const LineCapacities capacities = ReadLineCapacities(Home);
  Panel2->SetCapacity(cbCapacity->isChecked(), static_cast<double>(capacities.InBit) / 8 * Factor,
                      static_cast<double>(capacities.OutBit) / 8 * Factor);
}

void TZarudezMainForm::cbLegendClick() { Panel2->SetLegendShown(cbLegend->isChecked()); }

void TZarudezMainForm::ShowSeries(const QString& title) {
  lblSeries->setText(title.isEmpty() ? QStringLiteral("Click on a Series to identify it") : QStringLiteral("Selected series: ") + title);
}

void TZarudezMainForm::ClearBtnClick() {
  StartedLabel->setText(QStringLiteral("Started: ") + LocalTimeText(Clock.NowAsDays()));
  Panel2->ClearSeries();
}

void TZarudezMainForm::SaveBtnClick() {
  // The viewer defines no export: the chosen name is taken and nothing is written.
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("CSV files (*.csv);;All files (*)"));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.selectFile(QStringLiteral("traffic.csv"));
  dialog.exec();
}

void TZarudezMainForm::Image1Click() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kProjectWebAddress))); }

QString TZarudezMainForm::Button1Text() const {
  const LayoutFigures f = Panel2->Figures();
  const std::pair<const char*, int> lines[] = {
      {"Panel2 ", f.Panel2Height},
      {"ChartIn ", f.ChartInHeight},
      {"ChartOut ", f.ChartOutHeight},
      {"ChartIn.MarginTop ", f.ChartInMarginTop},
      {"ChartIn.ChartHeight ", f.ChartInChartHeight},
      {"ChartOut.MarginBottom ", f.ChartOutMarginBottom},
      {"ChartOut.ChartHeight ", f.ChartOutChartHeight},
      {"ChartOut.BottomAxis.TickLength ", f.ChartOutTickLength},
      {"ChartOut.BottomAxis.LabelsSize ", f.ChartOutLabelsSize},
  };
  QStringList texts;
  for (const auto& [label, number] : lines) texts << QLatin1String(label) + QString::number(number);
  return texts.join(u'\r');
}

void TZarudezMainForm::Button1Click() { QMessageBox::information(this, windowTitle(), Button1Text()); }

}  // namespace flowlens
