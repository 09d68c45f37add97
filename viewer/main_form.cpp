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

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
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

// A two-item radio group: its box, the items stacked without gaps, and their ids 0 and 1.
QButtonGroup* RadioItems(QGroupBox* box, QRadioButton* first, QRadioButton* second, QObject* owner) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(6, 0, 6, 0);
  layout->setSpacing(0);
  layout->addWidget(first);
  layout->addWidget(second);
  auto* items = new QButtonGroup(owner);
  items->addButton(first, 0);
  items->addButton(second, 1);
  first->setChecked(true);
  return items;
}

// Calls `act` when an item of the group becomes checked; a click on the
// item already checked changes nothing and does nothing.
template <typename Form>
void OnChange(QButtonGroup* items, Form* form, void (Form::*act)()) {
  QObject::connect(items, &QButtonGroup::idToggled, form, [form, act](int, bool checked) {
    if (checked) (form->*act)();
  });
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
  BuildPanel3();
  Splitter2->setOpaqueResize(true);
  Splitter2->setChildrenCollapsible(false);
  Splitter2->setHandleWidth(4);
  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setSizes({549, 1008 - 549});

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
  const StartupSettings settings = ReadStartupSettings(Home);
  ServiceAddress = settings.ServiceAddress;
  BoldCharCount = settings.BoldCharCount;
  if (!settings.ServicePassword.empty()) KeepSettingsPrivate(Home);
  HttpClient.SetLogin(ServiceUrl(""), QString::fromStdString(settings.ServiceUser),
                      QString::fromStdString(settings.ServicePassword));
  StringGrid1->SetBoldCharCount(BoldCharCount);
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

// Panel1 holds every control in less than 1000 pixels, even where the
// 8-point face the window asks for is replaced by a wider one: the Clear
// button as wide as its caption,
// the summaries, the two radio groups, the three check boxes stacked in one
// column, then the logo at three quarters of its size.
void TZarudezMainForm::BuildPanel1() {
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(65);
  auto* layout = new QHBoxLayout(Panel1);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(4);

  ClearBtn = new QPushButton(QStringLiteral("Clear"), Panel1);
  ClearBtn->setObjectName(QStringLiteral("ClearBtn"));
  ClearBtn->setMaximumWidth(ClearBtn->fontMetrics().horizontalAdvance(ClearBtn->text()) + 24);
  connect(ClearBtn, &QPushButton::clicked, this, &TZarudezMainForm::ClearBtnClick);
  layout->addWidget(ClearBtn);

  auto* summary = new QWidget(Panel1);
  auto* summary_layout = new QGridLayout(summary);
  summary_layout->setContentsMargins(0, 0, 0, 0);
  Label1 = new QLabel(QStringLiteral("Recv:"), summary);
  IRLabel = new QLabel(summary);
  Label2 = new QLabel(QStringLiteral("Send:"), summary);
  ISLabel = new QLabel(summary);
  QFont summary_font = font();
  summary_font.setPixelSize(16);
  summary_font.setBold(true);
  for (QLabel* label : {Label1, IRLabel, Label2, ISLabel}) label->setFont(summary_font);
  IRLabel->setObjectName(QStringLiteral("IRLabel"));
  ISLabel->setObjectName(QStringLiteral("ISLabel"));
  // Room for the longest summary ("8,888.88 Mb/s, 8,888.88 MB") in the summary font.
  IRLabel->setMinimumWidth(QFontMetrics(summary_font).horizontalAdvance(QStringLiteral("8,888.88 kB/s, 8,888.88 MB")));
  summary_layout->addWidget(Label1, 0, 0);
  summary_layout->addWidget(IRLabel, 0, 1);
  summary_layout->addWidget(Label2, 1, 0);
  summary_layout->addWidget(ISLabel, 1, 1);
  layout->addWidget(summary);

  StartBtn = new QPushButton(QStringLiteral("Start"), Panel1);
  Button2 = new QPushButton(QStringLiteral("Stop"), Panel1);
  SaveBtn = new QPushButton(QStringLiteral("Save"), Panel1);
  StartBtn->setObjectName(QStringLiteral("StartBtn"));
  Button2->setObjectName(QStringLiteral("Button2"));
  SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
  connect(StartBtn, &QPushButton::clicked, this, &TZarudezMainForm::StartBtnClick);
  connect(Button2, &QPushButton::clicked, this, &TZarudezMainForm::Button2Click);
  connect(SaveBtn, &QPushButton::clicked, this, &TZarudezMainForm::SaveBtnClick);

  RadioGroup1 = new QGroupBox(QStringLiteral("Sort by:"), Panel1);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  SortByData = new QRadioButton(QStringLiteral("Data transferred"), RadioGroup1);
  SortBySpeed = new QRadioButton(QStringLiteral("Current speed"), RadioGroup1);
  RadioGroup1Items = RadioItems(RadioGroup1, SortByData, SortBySpeed, this);
  OnChange(RadioGroup1Items, this, &TZarudezMainForm::RadioGroup1Click);
  layout->addWidget(RadioGroup1);

  rgSpeed = new QGroupBox(QStringLiteral("Show speed in"), Panel1);
  rgSpeed->setObjectName(QStringLiteral("rgSpeed"));
  SpeedInBits = new QRadioButton(QStringLiteral("bits/s"), rgSpeed);
  SpeedInBytes = new QRadioButton(QStringLiteral("bytes/s"), rgSpeed);
  rgSpeedItems = RadioItems(rgSpeed, SpeedInBits, SpeedInBytes, this);
  OnChange(rgSpeedItems, this, &TZarudezMainForm::rgSpeedClick);
  layout->addWidget(rgSpeed);

  auto* checks = new QWidget(Panel1);
  auto* checks_layout = new QVBoxLayout(checks);
  checks_layout->setContentsMargins(0, 0, 0, 0);
  checks_layout->setSpacing(0);
  cbCapacity = new QCheckBox(QStringLiteral("Show full line capacity"), checks);
  cbActiveIPs = new QCheckBox(QStringLiteral("Only show active machines (> 30)"), checks);
  cbAverage = new QCheckBox(QStringLiteral("Use 5 sec average"), checks);
  cbLegend = new QCheckBox(QStringLiteral("Show Legend"), checks);
  cbCapacity->setObjectName(QStringLiteral("cbCapacity"));
  cbActiveIPs->setObjectName(QStringLiteral("cbActiveIPs"));
  cbAverage->setObjectName(QStringLiteral("cbAverage"));
  cbLegend->setObjectName(QStringLiteral("cbLegend"));
  cbActiveIPs->setChecked(true);
  cbAverage->setChecked(true);
  connect(cbCapacity, &QCheckBox::clicked, this, &TZarudezMainForm::cbCapacityClick);
  connect(cbLegend, &QCheckBox::clicked, this, &TZarudezMainForm::cbLegendClick);
  for (QCheckBox* box : {cbCapacity, cbActiveIPs, cbAverage, cbLegend}) checks_layout->addWidget(box);
  cbLegend->hide();
  layout->addWidget(checks);

  StartedLabel = new QLabel(Panel1);
  lblKeepAlive = new QLabel(Panel1);
  TrackBar1 = new QSlider(Qt::Horizontal, Panel1);
  Button1 = new QPushButton(QStringLiteral("Button1"), Panel1);
  StartedLabel->setObjectName(QStringLiteral("StartedLabel"));
  lblKeepAlive->setObjectName(QStringLiteral("lblKeepAlive"));
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  Button1->setObjectName(QStringLiteral("Button1"));
  TrackBar1->setRange(0, 100);
  TrackBar1->setValue(50);
  connect(Button1, &QPushButton::clicked, this, &TZarudezMainForm::Button1Click);
  connect(&HttpClient, &ServiceClient::KeepAliveChanged, lblKeepAlive, &QLabel::setText);
  for (QWidget* hidden : std::initializer_list<QWidget*>{StartBtn, Button2, SaveBtn, StartedLabel, lblKeepAlive, TrackBar1, Button1}) {
    layout->addWidget(hidden);
    hidden->hide();
  }

  layout->addStretch(1);
  lblSeries = new QLabel(QStringLiteral("Click on a Series to identify it"), Panel1);
  lblSeries->setObjectName(QStringLiteral("lblSeries"));
  lblSeries->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblSeries->hide();
  layout->addWidget(lblSeries, 0, Qt::AlignRight | Qt::AlignTop);
  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  const QPixmap logo = PaintLogo().scaled(kLogoWidth * 3 / 4, kLogoHeight * 3 / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  Image1->setPixmap(logo);
  Image1->setFixedSize(logo.size());
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->installEventFilter(this);
  layout->addWidget(Image1, 0, Qt::AlignRight | Qt::AlignTop);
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
                                       QStringLiteral("Send Speed"), QStringLiteral("Recv Total"), QStringLiteral("Send Total")});
  // Value columns wider than 70 pixels (a wider font) widen the
  // grid as far as the window allows, so that every column shows.
  const int grid_width = std::max(549, StringGrid1->FullWidth());
  StringGrid1->setMaximumWidth(std::max(560, grid_width));
  Splitter2->setSizes({grid_width, std::max(0, width() - grid_width)});
  // A window too narrow for the whole grid beside the charts' least width takes it from HOST.
  StringGrid1->FitHostColumn();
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

void TZarudezMainForm::LoadHostNames() {
  const std::string source = ReadIPSource(Home, ServiceAddress);
  HttpClient.FetchLines(QString::fromStdString(source), ClientUse::Keep, [this](std::optional<std::vector<std::string>> lines) {
    HostNames.SetSorted(false);
    if (lines) HostNames.Assign(std::move(*lines));
    TidyHostNames(HostNames);
  });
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
  const TableView view = BuildTableView(lines, options);
  const bool in_bits = SpeedInBits->isChecked();

  // Replayed tables name no hosts: their series take the address as title.
  const std::vector<QString> names = live ? DisplayNames(view.Hosts, HostNames) : std::vector<QString>(view.Hosts.size());
  StringGrid1->Cells().ShowRows(RowTexts(view, names, in_bits, QLocale()), view.RowCount);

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
  }
  return true;
}

void TZarudezMainForm::ShowStaleness() {
  QString caption = QStringLiteral("Traffic graph - top 30 (") + SelectedSpeedItem() + u')';
  if (Stale) caption += u'\n' + StaleNote(LastTableDays, *Stale);
  TopPanel->setText(caption);
  TopPanel->setStyleSheet(Stale ? QStringLiteral("color: maroon;") : QStringLiteral("color: navy;"));
  IRLabel->setStyleSheet(Stale ? QStringLiteral("color: gray;") : QStringLiteral("color: fuchsia;"));
  ISLabel->setStyleSheet(Stale ? QStringLiteral("color: gray;") : QStringLiteral("color: blue;"));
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
