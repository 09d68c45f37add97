// TZarudezMainForm: the viewer's main window, its controls, timers and the poll tick.
#include "viewer/main_form.h"

#include "common/days.h"
#include "common/table_header.h"
#include "viewer/host_names.h"
#include "viewer/logo.h"
#include "viewer/number_format.h"
#include "viewer/page_lines.h"
#include "viewer/viewer_settings.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>

#include <exception>

namespace flowlens {

namespace {

constexpr int kPollIntervalMs = 1000;
constexpr int kHostsIntervalMs = 30000;
constexpr double kReplayAfterSeconds = 5;

QString LocalNowText() {
  const QLocale locale;
  const QDateTime now = QDateTime::currentDateTime();
  return locale.toString(now.date(), QLocale::ShortFormat) + u' ' + locale.toString(now.time(), QLocale::LongFormat);
}

QString SummaryText(int64_t speed, int64_t total, bool in_bits) {
  const QLocale locale;
  return SpeedText(speed, in_bits, locale) + QStringLiteral(", ") + FormatBytes(total, false, locale);
}

}  // namespace

TZarudezMainForm::TZarudezMainForm(std::filesystem::path home, FetchLimits limits, QWidget* parent)
    : QWidget(parent), Home(std::move(home)), Client(limits) {
  setWindowTitle(QStringLiteral("Norvex Traffic Monitor - V1.0.3"));
  QFont form_font(QStringLiteral("MS Sans Serif"));
  form_font.setPointSize(8);
  setFont(form_font);
  resize(1008, 591);

  MainLayout.setContentsMargins(0, 0, 0, 0);
  MainLayout.setSpacing(0);
  BuildPanel1();
  MainLayout.addWidget(&Panel1);
  MainLayout.addWidget(&Splitter2, 1);

  StringGrid1.setMinimumWidth(100);
  StringGrid1.setMaximumWidth(560);
  StringGrid1.setMinimumHeight(200);
  Splitter2.setObjectName(QStringLiteral("Splitter2"));
  Splitter2.setOpaqueResize(true);
  Splitter2.setChildrenCollapsible(false);
  Splitter2.setHandleWidth(4);
  Splitter2.setStretchFactor(0, 0);
  Splitter2.setStretchFactor(1, 1);
  Splitter2.setSizes({549, 1008 - 549});

  Panel3.setObjectName(QStringLiteral("Panel3"));
  Panel3Layout.setContentsMargins(0, 0, 0, 0);
  Panel3Layout.setSpacing(0);
  TopPanel.setObjectName(QStringLiteral("TopPanel"));
  TopPanel.setFixedHeight(33);
  TopPanel.setAlignment(Qt::AlignCenter);
  QFont caption_font(QStringLiteral("MS Sans Serif"));
  caption_font.setPixelSize(13);
  TopPanel.setFont(caption_font);
  TopPanel.setStyleSheet(QStringLiteral("color: navy;"));
  Panel3Layout.addWidget(&TopPanel);
  Panel2.setObjectName(QStringLiteral("Panel2"));
  Panel3Layout.addWidget(&Panel2, 1);
  connect(&Panel2, &ChartPanel::SeriesHovered, this, &TZarudezMainForm::ShowSeries);

  Timer1.setInterval(kPollIntervalMs);
  connect(&Timer1, &QTimer::timeout, this, &TZarudezMainForm::Timer1Timer);
  HostsTimer.setInterval(kHostsIntervalMs);
  connect(&HostsTimer, &QTimer::timeout, this, &TZarudezMainForm::LoadHostNames);
  HostsTimer.start();

  // FormCreate: the charts start without series, then the settings read once.
  Panel2.ClearSeries();
  Panel2.InitChartLayout();
  const StartupSettings settings = ReadStartupSettings(Home);
  Address = settings.ServiceAddress;
  BoldChars = settings.BoldCharCount;
  StringGrid1.SetBoldCharCount(BoldChars);
}

TZarudezMainForm::~TZarudezMainForm() = default;

void TZarudezMainForm::BuildPanel1() {
  Panel1.setObjectName(QStringLiteral("Panel1"));
  Panel1.setFixedHeight(65);
  Panel1Layout.setContentsMargins(6, 2, 6, 2);

  ClearBtn.setObjectName(QStringLiteral("ClearBtn"));
  connect(&ClearBtn, &QPushButton::clicked, this, &TZarudezMainForm::ClearBtnClick);
  Panel1Layout.addWidget(&ClearBtn);

  QFont summary_font = font();
  summary_font.setPixelSize(16);
  summary_font.setBold(true);
  for (QLabel* label : {&Label1, &IRLabel, &Label2, &ISLabel}) label->setFont(summary_font);
  IRLabel.setObjectName(QStringLiteral("IRLabel"));
  ISLabel.setObjectName(QStringLiteral("ISLabel"));
  IRLabel.setStyleSheet(QStringLiteral("color: fuchsia;"));
  ISLabel.setStyleSheet(QStringLiteral("color: blue;"));
  IRLabel.setMinimumWidth(230);
  SummaryLayout.setContentsMargins(0, 0, 0, 0);
  SummaryLayout.addWidget(&Label1, 0, 0);
  SummaryLayout.addWidget(&IRLabel, 0, 1);
  SummaryLayout.addWidget(&Label2, 1, 0);
  SummaryLayout.addWidget(&ISLabel, 1, 1);
  Panel1Layout.addWidget(&Summary);

  for (QPushButton* button : {&StartBtn, &Button2, &SaveBtn}) {
    Panel1Layout.addWidget(button);
    button->hide();
  }
  StartBtn.setObjectName(QStringLiteral("StartBtn"));
  Button2.setObjectName(QStringLiteral("Button2"));
  SaveBtn.setObjectName(QStringLiteral("SaveBtn"));
  connect(&StartBtn, &QPushButton::clicked, this, &TZarudezMainForm::StartBtnClick);
  connect(&Button2, &QPushButton::clicked, this, &TZarudezMainForm::Button2Click);
  connect(&SaveBtn, &QPushButton::clicked, this, &TZarudezMainForm::SaveBtnClick);

  RadioGroup1.setObjectName(QStringLiteral("RadioGroup1"));
  RadioGroup1Layout.setContentsMargins(6, 0, 6, 0);
  RadioGroup1Layout.setSpacing(0);
  RadioGroup1Layout.addWidget(&SortByData);
  RadioGroup1Layout.addWidget(&SortBySpeed);
  RadioGroup1Items.addButton(&SortByData, 0);
  RadioGroup1Items.addButton(&SortBySpeed, 1);
  SortByData.setChecked(true);
  connect(&RadioGroup1Items, &QButtonGroup::idClicked, this, &TZarudezMainForm::RadioGroup1Click);
  Panel1Layout.addWidget(&RadioGroup1);

  rgSpeed.setObjectName(QStringLiteral("rgSpeed"));
  rgSpeedLayout.setContentsMargins(6, 0, 6, 0);
  rgSpeedLayout.setSpacing(0);
  rgSpeedLayout.addWidget(&SpeedInBits);
  rgSpeedLayout.addWidget(&SpeedInBytes);
  rgSpeedItems.addButton(&SpeedInBits, 0);
  rgSpeedItems.addButton(&SpeedInBytes, 1);
  SpeedInBits.setChecked(true);
  connect(&rgSpeedItems, &QButtonGroup::idClicked, this, &TZarudezMainForm::rgSpeedClick);
  Panel1Layout.addWidget(&rgSpeed);

  cbCapacity.setObjectName(QStringLiteral("cbCapacity"));
  cbActiveIPs.setObjectName(QStringLiteral("cbActiveIPs"));
  cbAverage.setObjectName(QStringLiteral("cbAverage"));
  cbLegend.setObjectName(QStringLiteral("cbLegend"));
  cbActiveIPs.setChecked(true);
  cbAverage.setChecked(true);
  cbLegend.hide();
  connect(&cbCapacity, &QCheckBox::clicked, this, &TZarudezMainForm::cbCapacityClick);
  connect(&cbLegend, &QCheckBox::clicked, this, &TZarudezMainForm::cbLegendClick);
  ChecksLayout.setContentsMargins(0, 0, 0, 0);
  ChecksLayout.setVerticalSpacing(2);
  ChecksLayout.addWidget(&cbCapacity, 0, 0);
  ChecksLayout.addWidget(&cbActiveIPs, 1, 0);
  ChecksLayout.addWidget(&cbAverage, 0, 1);
  ChecksLayout.addWidget(&cbLegend, 1, 1);
  Panel1Layout.addWidget(&Checks);

  StartedLabel.setObjectName(QStringLiteral("StartedLabel"));
  lblKeepAlive.setObjectName(QStringLiteral("lblKeepAlive"));
  TrackBar1.setObjectName(QStringLiteral("TrackBar1"));
  Button1.setObjectName(QStringLiteral("Button1"));
  TrackBar1.setRange(0, 100);
  TrackBar1.setValue(50);
  connect(&Button1, &QPushButton::clicked, this, &TZarudezMainForm::Button1Click);
  connect(&Client, &ServiceClient::KeepAliveChanged, &lblKeepAlive, &QLabel::setText);
  for (QWidget* hidden : std::initializer_list<QWidget*>{&StartedLabel, &lblKeepAlive, &TrackBar1, &Button1}) {
    Panel1Layout.addWidget(hidden);
    hidden->hide();
  }

  Panel1Layout.addStretch(1);
  lblSeries.setObjectName(QStringLiteral("lblSeries"));
  lblSeries.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblSeries.hide();
  Panel1Layout.addWidget(&lblSeries, 0, Qt::AlignRight | Qt::AlignTop);
  Image1.setObjectName(QStringLiteral("Image1"));
  Image1.setPixmap(PaintLogo());
  Image1.setFixedSize(kLogoWidth, kLogoHeight);
  Image1.setCursor(Qt::PointingHandCursor);
  Image1.installEventFilter(this);
  Panel1Layout.addWidget(&Image1, 0, Qt::AlignRight | Qt::AlignTop);
}

bool TZarudezMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &Image1 && event->type() == QEvent::MouseButtonRelease &&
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
  StringGrid1.setColumnWidth(0, 20);
  StringGrid1.setColumnWidth(1, 120);
  StringGrid1.setColumnWidth(2, 100);
  StringGrid1.Cells().SetHeaderTexts({QString(), QStringLiteral("HOST"), QStringLiteral("IP"), QStringLiteral("Recv Speed"),
                                      QStringLiteral("Send Speed"), QStringLiteral("Recv Total"), QStringLiteral("Send Total")});
  LoadHostNames();
  StartBtn.click();
  Timer1Timer();
}

QString TZarudezMainForm::ServiceUrl(const char* path) const {
  return QStringLiteral("http://") + QString::fromStdString(Address) + QLatin1String(path);
}

QString TZarudezMainForm::SelectedSpeedItem() const {
  return SpeedInBits.isChecked() ? SpeedInBits.text() : SpeedInBytes.text();
}

void TZarudezMainForm::LoadHostNames() {
  const std::string source = ReadIPSource(Home, Address);
  Client.FetchLines(QString::fromStdString(source), ClientUse::Keep, [this](std::optional<std::vector<std::string>> lines) {
    Names.SetSorted(false);
    if (lines) Names.Assign(std::move(*lines));
    TidyHostNames(Names);
  });
}

void TZarudezMainForm::StartBtnClick() {
  StartedLabel.setText(QStringLiteral("Started: ") + LocalNowText());
  Timer1.start();
}

void TZarudezMainForm::Button2Click() { Timer1.stop(); }

void TZarudezMainForm::Timer1Timer() {
  if (InTick) return;  // the previous tick is still waiting for its page
  InTick = true;
  const double tick_start = common::NowAsDays();
  if (LastTickDays > 0 && common::DaysToSeconds(tick_start - LastTickDays) > kReplayAfterSeconds) {
    ClearBtn.click();
    ReplayHistory([this](bool completed) { FinishTick(common::NowAsDays(), completed); });
    return;
  }
  const QString url = ServiceUrl(cbAverage.isChecked() ? "" : "/average/1");
  Client.FetchLines(url, ClientUse::Keep, [this, tick_start](std::optional<std::vector<std::string>> lines) {
    bool completed = true;
    if (lines) completed = UpdateTraffic(*lines, true);
    FinishTick(tick_start, completed);
  });
}

void TZarudezMainForm::FinishTick(double tick_start, bool completed) {
  try {
    if (completed) {
      Panel2.ColourSeries(ChartSide::In);
      Panel2.ColourSeries(ChartSide::Out);
      Panel2.LayoutCharts();
      LastTickDays = tick_start;
    }
  } catch (const std::exception&) {
    // An error ends the tick silently; LastTick keeps its value.
  }
  InTick = false;
  emit TickFinished();
}

void TZarudezMainForm::ReplayHistory(std::function<void(bool)> then) {
  Client.FetchLines(ServiceUrl("/history"), ClientUse::Fresh,
                    [this, then = std::move(then)](std::optional<std::vector<std::string>> page) {
                      bool completed = true;
                      if (page) {
                        for (const std::vector<std::string>& table : SplitHistory(*page)) {
                          completed = UpdateTraffic(table, false);
                          if (!completed) break;
                        }
                      }
                      if (then) then(completed);
                    });
}

bool TZarudezMainForm::UpdateTraffic(const std::vector<std::string>& lines, bool live) {
  // A page whose first line is not the table header is no table (an error
  // page, garbage): the last good state stays.
  if (lines.empty() || lines.front().find(common::kTableHeader) == std::string::npos) return true;
  const TableOptions options{live, SortBySpeed.isChecked(), cbActiveIPs.isChecked()};
  const TableView view = BuildTableView(lines, options);
  const bool in_bits = SpeedInBits.isChecked();

  // Replayed tables name no hosts: their series take the address as title.
  const std::vector<QString> names = live ? DisplayNames(view.Hosts, Names) : std::vector<QString>(view.Hosts.size());
  StringGrid1.Cells().ShowRows(RowTexts(view, names, in_bits, QLocale()), view.RowCount);

  try {
    for (const TablePlot& plot : view.Plots) {
      const HostLine& host = view.Hosts[static_cast<size_t>(plot.Host)];
      const QString& name = names[static_cast<size_t>(plot.Host)];
      const QString address = DecodeText(host.Address);
      Panel2.PlotHost(ChartSide::In, plot.Position, name, address, static_cast<double>(host.RecvSpeed) * Factor, Polls);
      Panel2.PlotHost(ChartSide::Out, plot.Position, name, address, static_cast<double>(host.SendSpeed) * Factor, Polls);
    }
    if (view.PlotOther) {
      const QString other = QStringLiteral("Other");
      const QString nowhere = QStringLiteral("0.0.0.0");
      Panel2.PlotHost(ChartSide::In, view.OtherPosition, other, nowhere, static_cast<double>(view.OtherRecvSpeed) * Factor, Polls);
      Panel2.PlotHost(ChartSide::Out, view.OtherPosition, other, nowhere, static_cast<double>(view.OtherSendSpeed) * Factor, Polls);
    }
  } catch (const std::out_of_range&) {
    return false;
  }
  Polls += 1;
  Panel2.PadSeries(ChartSide::In, Polls);
  Panel2.PadSeries(ChartSide::Out, Polls);
  ISLabel.setText(SummaryText(view.SendSpeedSum, view.SendTotalSum, in_bits));
  IRLabel.setText(SummaryText(view.RecvSpeedSum, view.RecvTotalSum, in_bits));
  return true;
}

void TZarudezMainForm::RadioGroup1Click() {
  if (SortBySpeed.isChecked()) {
    cbActiveIPs.setChecked(true);
    cbActiveIPs.setEnabled(false);
  } else {
    cbActiveIPs.setEnabled(true);
  }
}

void TZarudezMainForm::rgSpeedClick() {
  Factor = SpeedInBits.isChecked() ? 8.0 / 1000.0 : 1.0 / 1000.0;
  cbCapacityClick();
  ReplayHistory();
  const QString item = SelectedSpeedItem();
  Panel2.SetUnitCaptions(item);
  TopPanel.setText(QStringLiteral("Traffic graph - top 30 (") + item + u')');
}

void TZarudezMainForm::cbCapacityClick() {
  const LineCapacities capacities = ReadLineCapacities(Home);
  Panel2.SetCapacity(cbCapacity.isChecked(), static_cast<double>(capacities.InBit) / 8 * Factor,
                     static_cast<double>(capacities.OutBit) / 8 * Factor);
}

void TZarudezMainForm::cbLegendClick() { Panel2.SetLegendShown(cbLegend.isChecked()); }

void TZarudezMainForm::ShowSeries(const QString& title) {
  lblSeries.setText(title.isEmpty() ? QStringLiteral("Click on a Series to identify it") : QStringLiteral("Selected series: ") + title);
}

void TZarudezMainForm::ClearBtnClick() {
  StartedLabel.setText(QStringLiteral("Started: ") + LocalNowText());
  Panel2.ClearSeries();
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
  const LayoutFigures f = Panel2.Figures();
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
