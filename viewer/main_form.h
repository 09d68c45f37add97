// TZarudezMainForm: the viewer's main window, its controls, timers and the poll tick.
#pragma once

#include "viewer/charts/chart_panel.h"
#include "viewer/host_grid.h"
#include "viewer/host_table.h"
#include "viewer/quick_list.h"
#include "viewer/service_client.h"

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
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace flowlens {

// The main window. Construction is FormCreate (settings read once), the first
// show is FormShow (first replay, names, start of polling, one tick at once),
// destruction is FormDestroy. Everything runs on the GUI thread; fetches go
// through one ServiceClient, whose queue keeps them in the order asked for.
// A poll tick is a small state machine (fetch -> table -> colours -> layout
// -> LastTick); Timer1 skips while a tick is in flight, so ticks never
// overlap. No error is ever shown: failures keep the last good state.
class TZarudezMainForm : public QWidget {
  Q_OBJECT

 public:
  // `home`: the folder of "Zarudez.ini".
  explicit TZarudezMainForm(std::filesystem::path home, FetchLimits limits = {}, QWidget* parent = nullptr);
  ~TZarudezMainForm() override;

  // Handlers, named after their controls.
  void ClearBtnClick();
  void StartBtnClick();
  void Button2Click();
  void SaveBtnClick();
  void Image1Click();
  void Button1Click();
  void RadioGroup1Click();
  void rgSpeedClick();
  void cbCapacityClick();
  void cbLegendClick();
  void Timer1Timer();
  void LoadHostNames();

  // The nine lines of Button1Click joined by CR.
  QString Button1Text() const;

  // State, read by tests and by the screenshot mode.
  double PollCount() const { return Polls; }
  double LastTick() const { return LastTickDays; }
  double SpeedFactor() const { return Factor; }
  const std::string& ServiceAddress() const { return Address; }
  int BoldCharCount() const { return BoldChars; }
  TQuickList& HostNames() { return Names; }
  bool TickInFlight() const { return InTick; }

 signals:
  // A poll tick ended (completed, or ended early by an error).
  void TickFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPanel1();
  void FormShow();
  // UpdateTraffic for one table: false when the charts refused a point,
  // which ends the tick.
  bool UpdateTraffic(const std::vector<std::string>& lines, bool live);
  // Fetches "/history" on a new client and feeds every snapshot, then calls
  // `then` (false when a table ended the replay early).
  void ReplayHistory(std::function<void(bool)> then = {});
  void FinishTick(double tick_start, bool completed);
  QString ServiceUrl(const char* path) const;
  QString SelectedSpeedItem() const;
  void ShowSeries(const QString& title);

  std::filesystem::path Home;
  std::string Address;
  int BoldChars = 0;
  double Polls = 0;
  double LastTickDays = 0;
  double Factor = 8.0 / 1000.0;
  bool InTick = false;
  bool Shown = false;
  TQuickList Names;
  ServiceClient Client;

  // Widgets are members, parents declared before their children.
  QVBoxLayout MainLayout{this};
  QFrame Panel1{this};
  QHBoxLayout Panel1Layout{&Panel1};
  QPushButton ClearBtn{QStringLiteral("Clear"), &Panel1};
  QWidget Summary{&Panel1};
  QGridLayout SummaryLayout{&Summary};
  QLabel Label1{QStringLiteral("Recv:"), &Summary};
  QLabel IRLabel{&Summary};
  QLabel Label2{QStringLiteral("Send:"), &Summary};
  QLabel ISLabel{&Summary};
  QPushButton StartBtn{QStringLiteral("Start"), &Panel1};
  QPushButton Button2{QStringLiteral("Stop"), &Panel1};
  QPushButton SaveBtn{QStringLiteral("Save"), &Panel1};
  QGroupBox RadioGroup1{QStringLiteral("Sort by:"), &Panel1};
  QVBoxLayout RadioGroup1Layout{&RadioGroup1};
  QRadioButton SortByData{QStringLiteral("Data transferred"), &RadioGroup1};
  QRadioButton SortBySpeed{QStringLiteral("Current speed"), &RadioGroup1};
  QButtonGroup RadioGroup1Items{this};
  QGroupBox rgSpeed{QStringLiteral("Show speed in"), &Panel1};
  QVBoxLayout rgSpeedLayout{&rgSpeed};
  QRadioButton SpeedInBits{QStringLiteral("bits/s"), &rgSpeed};
  QRadioButton SpeedInBytes{QStringLiteral("bytes/s"), &rgSpeed};
  QButtonGroup rgSpeedItems{this};
  QWidget Checks{&Panel1};
  QGridLayout ChecksLayout{&Checks};
  QCheckBox cbCapacity{QStringLiteral("Show full line capacity"), &Checks};
  QCheckBox cbActiveIPs{QStringLiteral("Only show active machines (> 30)"), &Checks};
  QCheckBox cbAverage{QStringLiteral("Use 5 sec average"), &Checks};
  QCheckBox cbLegend{QStringLiteral("Show Legend"), &Checks};
  QLabel StartedLabel{&Panel1};
  QLabel lblKeepAlive{&Panel1};
  QSlider TrackBar1{Qt::Horizontal, &Panel1};  // hidden; its change does nothing
  QPushButton Button1{QStringLiteral("Button1"), &Panel1};
  QLabel lblSeries{QStringLiteral("Click on a Series to identify it"), &Panel1};
  QLabel Image1{&Panel1};
  QSplitter Splitter2{Qt::Horizontal, this};
  HostGrid StringGrid1{&Splitter2};
  QWidget Panel3{&Splitter2};
  QVBoxLayout Panel3Layout{&Panel3};
  QLabel TopPanel{&Panel3};
  ChartPanel Panel2{&Panel3};

  QTimer Timer1;
  QTimer HostsTimer;
};

}  // namespace flowlens
