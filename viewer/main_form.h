// TZarudezMainForm: the viewer's main window, its controls, timers and the poll tick.
#pragma once

#include "common/clock.h"
#include "viewer/charts/chart_panel.h"
#include "viewer/host_grid.h"
#include "viewer/host_panel.h"
#include "viewer/host_table.h"
#include "viewer/panel_answers.h"
#include "viewer/quick_list.h"
#include "viewer/service_client.h"
#include "viewer/flow_notice.h"
#include "viewer/stale_note.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSplitter;
class QTimer;

namespace flowlens {

// The main window. Construction is FormCreate (settings read once), the first
// show is FormShow (first replay, names, start of polling, one tick at once),
// destruction is FormDestroy. Everything runs on the GUI thread; fetches go
// through one ServiceClient, whose queue keeps them in the order asked for.
// A poll tick is a small state machine (fetch -> table -> colours -> layout
// -> LastTickDays); Timer1 skips while a tick is in flight, so ticks never
// overlap, and a tick always ends, whatever is thrown inside it. No error
// dialog is ever shown: failures keep the last good state, marked as stale
// in the caption strip until the next good table.
// Widgets are made with `new X(parent)` in the constructor and freed by Qt
// with their parents, so no declaration order matters.
class TZarudezMainForm : public QWidget {
  Q_OBJECT

 public:
  // `home`: the folder of "Zarudez.ini"; `clock` outlives the window.
  TZarudezMainForm(std::filesystem::path home, FetchLimits limits, const common::Clock& clock,
                   QWidget* parent = nullptr);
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
  // Also reads the service's notes on its flow input ("/api/status") into `Flow`.
  void LoadHostNames();

  // The nine lines of Button1Click joined by CR.
  QString Button1Text() const;

  // Opens the panel of the host at `address` beside the grid (a double-click
  // on its row or Enter does the same).
  void OpenHost(const QString& address);
  const HostPanel& HostDetails() const { return *DetailsPanel; }
  // Shows or hides the grid's MAC column and remembers the choice in the settings.
  void SetMacColumnShown(bool shown);

  // The window's state under its own names. Only the window writes it; tests
  // and the screenshot mode read it.
  std::string ServiceAddress;   // `Flowkeeper` setting: host[:port]
  int BoldCharCount = 0;
  double Polls = 0;             // tables processed
  double LastTickDays = 0;      // start of the last completed tick; 0 before the first
  double Factor = 8.0 / 1000.0; // bytes per second -> chart units
  bool InTick = false;
  TQuickList HostNames;
  ServiceClient HttpClient;
  // Set while the grid shows a table that is no longer current.
  std::optional<StaleReason> Stale;
  // The service's own notes on its flow input, read from "/api/status" with the names.
  FlowNotice Flow;
  // The service's device table (/api/hosts), loaded while the MAC column or
  // the host panel shows.
  DeviceTable Devices;

 signals:
  // A poll tick ended (completed, or ended early by an error).
  void TickFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildPanel1();
  QWidget* BuildSummaries();
  QWidget* BuildSortGroup();
  QWidget* BuildSpeedGroup();
  QWidget* BuildCheckBoxes();
  std::vector<QWidget*> BuildHiddenControls();
  void BuildSeriesAndLogo(QHBoxLayout* layout);
  void BuildPanel3();
  void BuildHostPanel();
  // The grid's header menu: the MAC column on or off.
  void ShowGridMenu(const QPoint& at);
  // Fetches the device table when the MAC column or the host panel needs it.
  void LoadDevices();
  // The open host's name, line and device, from the newest table, to the panel.
  void ShowHostDetails();
  // Grid width, panel width (0 when closed), charts' width; beside the open
  // panel the charts show only where ChartsFitBesidePanel, else they hide.
  void ArrangeSplitter();
  // The width that shows every column of the grid whole.
  int GridWidth() const;
  // Whether the whole grid, the host panel and charts of ReadableWidth fit the window.
  bool ChartsFitBesidePanel() const;
  void FormShow();
  // UpdateTraffic for one table: false when the charts refused a point,
  // which ends the tick.
  bool UpdateTraffic(const std::vector<std::string>& lines, bool live);
  // Fetches "/history" on a new client and feeds every snapshot, then calls
  // `then` (false when a table ended the replay early), whatever is thrown.
  void ReplayHistory(std::function<void(bool)> then = {});
  void FinishTick(double tick_start, bool completed);
  // The caption strip and the summaries' colour from `Stale` and `Flow`.
  void ShowStaleness();
  QString ServiceUrl(const char* path) const;
  QString SelectedSpeedItem() const;
  void ShowSeries(const QString& title);

  std::filesystem::path Home;
  const common::Clock& Clock;
  bool Shown = false;
  double LastTableDays = 0;  // when the last live table arrived; 0 before the first
  TableView LastTable;        // the newest live table
  std::vector<QString> LastNames;  // its hosts' names
  int ChartsMinimumWidth = 0;      // the charts' own least width while the host panel is closed

  // Children of this window (owned by Qt through their parents).
  QFrame* Panel1 = nullptr;
  QPushButton* ClearBtn = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* IRLabel = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* ISLabel = nullptr;
  QPushButton* StartBtn = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* SaveBtn = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QRadioButton* SortByData = nullptr;
  QRadioButton* SortBySpeed = nullptr;
  QButtonGroup* RadioGroup1Items = nullptr;
  QGroupBox* rgSpeed = nullptr;
  QRadioButton* SpeedInBits = nullptr;
  QRadioButton* SpeedInBytes = nullptr;
  QButtonGroup* rgSpeedItems = nullptr;
  QCheckBox* cbCapacity = nullptr;
  QCheckBox* cbActiveIPs = nullptr;
  QCheckBox* cbAverage = nullptr;
  QCheckBox* cbLegend = nullptr;
  QLabel* StartedLabel = nullptr;
  QLabel* lblKeepAlive = nullptr;
  QSlider* TrackBar1 = nullptr;  // hidden; its change does nothing
  QPushButton* Button1 = nullptr;
  QLabel* lblSeries = nullptr;
  QLabel* Image1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  HostGrid* StringGrid1 = nullptr;
  QWidget* Panel3 = nullptr;
  QLabel* TopPanel = nullptr;
  ChartPanel* Panel2 = nullptr;
  HostPanel* DetailsPanel = nullptr;  // the host panel, between the grid and Panel3
  QTimer* Timer1 = nullptr;
  QTimer* HostsTimer = nullptr;
};

}  // namespace flowlens
