// TZarudezMainForm's Panel1: the strip of controls above the grid and the charts.
#include "viewer/logo.h"
#include "viewer/main_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace flowlens {

namespace {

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

// Panel1 holds every control in less than 1000 pixels, even where the
// 8-point face the window asks for is replaced by a wider one: the Clear
// button as wide as its caption, the summaries, the two radio groups, the
// three check boxes stacked in one column, then the logo at three quarters
// of its size.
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
  layout->addWidget(BuildSummaries());
  layout->addWidget(BuildSortGroup());
  layout->addWidget(BuildSpeedGroup());
  layout->addWidget(BuildCheckBoxes());
  for (QWidget* hidden : BuildHiddenControls()) {
    layout->addWidget(hidden);
    hidden->hide();
  }
  layout->addStretch(1);
  BuildSeriesAndLogo(layout);
}

QWidget* TZarudezMainForm::BuildSummaries() {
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
  return summary;
}

QWidget* TZarudezMainForm::BuildSortGroup() {
  RadioGroup1 = new QGroupBox(QStringLiteral("Sort by:"), Panel1);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  SortByData = new QRadioButton(QStringLiteral("Data transferred"), RadioGroup1);
  SortBySpeed = new QRadioButton(QStringLiteral("Current speed"), RadioGroup1);
  RadioGroup1Items = RadioItems(RadioGroup1, SortByData, SortBySpeed, this);
  OnChange(RadioGroup1Items, this, &TZarudezMainForm::RadioGroup1Click);
  return RadioGroup1;
}

QWidget* TZarudezMainForm::BuildSpeedGroup() {
  rgSpeed = new QGroupBox(QStringLiteral("Show speed in"), Panel1);
  rgSpeed->setObjectName(QStringLiteral("rgSpeed"));
  SpeedInBits = new QRadioButton(QStringLiteral("bits/s"), rgSpeed);
  SpeedInBytes = new QRadioButton(QStringLiteral("bytes/s"), rgSpeed);
  rgSpeedItems = RadioItems(rgSpeed, SpeedInBits, SpeedInBytes, this);
  OnChange(rgSpeedItems, this, &TZarudezMainForm::rgSpeedClick);
  return rgSpeed;
}

QWidget* TZarudezMainForm::BuildCheckBoxes() {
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
  return checks;
}

std::vector<QWidget*> TZarudezMainForm::BuildHiddenControls() {
  StartBtn = new QPushButton(QStringLiteral("Start"), Panel1);
  Button2 = new QPushButton(QStringLiteral("Stop"), Panel1);
  SaveBtn = new QPushButton(QStringLiteral("Save"), Panel1);
  StartedLabel = new QLabel(Panel1);
  lblKeepAlive = new QLabel(Panel1);
  TrackBar1 = new QSlider(Qt::Horizontal, Panel1);
  Button1 = new QPushButton(QStringLiteral("Button1"), Panel1);
  StartBtn->setObjectName(QStringLiteral("StartBtn"));
  Button2->setObjectName(QStringLiteral("Button2"));
  SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
  StartedLabel->setObjectName(QStringLiteral("StartedLabel"));
  lblKeepAlive->setObjectName(QStringLiteral("lblKeepAlive"));
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  Button1->setObjectName(QStringLiteral("Button1"));
  TrackBar1->setRange(0, 100);
  TrackBar1->setValue(50);
  connect(StartBtn, &QPushButton::clicked, this, &TZarudezMainForm::StartBtnClick);
  connect(Button2, &QPushButton::clicked, this, &TZarudezMainForm::Button2Click);
  connect(SaveBtn, &QPushButton::clicked, this, &TZarudezMainForm::SaveBtnClick);
  connect(Button1, &QPushButton::clicked, this, &TZarudezMainForm::Button1Click);
  connect(&HttpClient, &ServiceClient::KeepAliveChanged, lblKeepAlive, &QLabel::setText);
  return {StartBtn, Button2, SaveBtn, StartedLabel, lblKeepAlive, TrackBar1, Button1};
}

void TZarudezMainForm::BuildSeriesAndLogo(QHBoxLayout* layout) {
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

}  // namespace flowlens
