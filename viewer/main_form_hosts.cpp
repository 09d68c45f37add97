// TZarudezMainForm's host details: the host panel beside the grid, the device table and the grid's MAC column.
#include "viewer/main_form.h"

#include "viewer/viewer_settings.h"

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QSplitter>

#include <stdexcept>

namespace flowlens {

void TZarudezMainForm::BuildHostPanel() {
  DetailsPanel = new HostPanel(HttpClient, Clock, [this](const QString& path) { return ServiceUrl(path.toLatin1().constData()); },
                               Splitter2);
  connect(DetailsPanel, &HostPanel::Closed, this, [this] {
    ArrangeSplitter();
    StringGrid1->setFocus();
  });
  // Enter on a row, or a double-click on it.
  connect(StringGrid1, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { OpenHost(StringGrid1->Cells().Cell(2, index.row() + 1)); });
  StringGrid1->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(StringGrid1->horizontalHeader(), &QHeaderView::customContextMenuRequested, this, &TZarudezMainForm::ShowGridMenu);
}

void TZarudezMainForm::OpenHost(const QString& address) {
  if (address.isEmpty()) return;
  const bool was_hidden = DetailsPanel->isHidden();
  DetailsPanel->Open(address);
  ShowHostDetails();
  if (was_hidden) ArrangeSplitter();
  LoadDevices();
}

void TZarudezMainForm::ShowGridMenu(const QPoint& at) {
  QMenu menu(this);
  QAction* mac = menu.addAction(QStringLiteral("MAC column"));
  mac->setCheckable(true);
  mac->setChecked(StringGrid1->MacColumnShown());
  if (menu.exec(StringGrid1->horizontalHeader()->mapToGlobal(at)) == mac) SetMacColumnShown(mac->isChecked());
}

void TZarudezMainForm::SetMacColumnShown(bool shown) {
  StringGrid1->SetMacColumnShown(shown);
  ArrangeSplitter();
  LoadDevices();
  try {
    WriteMacColumn(Home, shown);
  } catch (const std::runtime_error& error) {
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("The MAC column is shown until the window closes, but the choice could not be "
                                        "kept in the settings: ") +
                             QString::fromLocal8Bit(error.what()));
  }
}

void TZarudezMainForm::LoadDevices() {
  if (!StringGrid1->MacColumnShown() && !DetailsPanel->IsOpen()) return;
  HttpClient.FetchAnswer(ServiceUrl("/api/hosts"), [this](const FetchedAnswer& answer) {
    // A failed fetch keeps the devices already known; the grid's tick marks the service stale.
    if (answer.Failure != FetchFailure::None) return;
    std::optional<DeviceTable> devices = ReadDevices(answer.Body);
    if (!devices) return;
    Devices = std::move(*devices);
    ShowHostDetails();
  });
}

void TZarudezMainForm::ShowHostDetails() {
  if (!DetailsPanel->IsOpen()) return;
  const QString& address = DetailsPanel->HostAddress();
  const std::string key = address.toStdString();
  const HostLine* line = nullptr;
  QString name;
  for (size_t i = 0; i < LastTable.Hosts.size(); ++i) {
    if (LastTable.Hosts[i].Address != key) continue;
    line = &LastTable.Hosts[i];
    name = i < LastNames.size() ? LastNames[i] : QString();
    break;
  }
  const auto device = Devices.constFind(address);
  DetailsPanel->ShowHost(name, line, device == Devices.cend() ? nullptr : &*device, SpeedInBits->isChecked());
}

}  // namespace flowlens
