// A host's panel beside the grid: its device, totals, top peers and services, and its usage this billing month.
#include "viewer/host_panel.h"

#include "common/counts.h"
#include "viewer/bar_list.h"
#include "viewer/day_bars.h"
#include "viewer/number_format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace flowlens {

namespace {

constexpr int kPanelWidth = 330;
const QString kLoading = QStringLiteral("Loading…");

// A label for the service's texts: plain text whatever it holds, wrapped, selectable.
QLabel* TextLabel(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A 4xx with {"error":reason}: the service answered, and says why there are no figures.
QString AnsweredReason(const FetchedAnswer& answer) {
  if (answer.Status < 400 || answer.Status > 499) return {};
  return ErrorReason(answer.Body);
}

}  // namespace

HostPanel::HostPanel(ServiceClient& client, const common::Clock& clock, std::function<QString(const QString&)> url_of,
                     QWidget* parent)
    : QFrame(parent), Client(client), Clock(clock), UrlOf(std::move(url_of)) {
  setObjectName(QStringLiteral("HostPanel"));
  setFrameShape(QFrame::StyledPanel);
  setMinimumWidth(kPanelWidth);
  UsageTimer.setSingleShot(true);
  connect(&UsageTimer, &QTimer::timeout, this, &HostPanel::AskUsage);
  // Only while the panel shows: a hidden widget's shortcuts do not fire.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &HostPanel::Close);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(4);
  BuildHeader();
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(4);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
  BuildLists();
  BuildUsage();
  content_layout->addStretch(1);
  hide();
}

void HostPanel::BuildHeader() {
  auto* header = new QHBoxLayout;
  Title = TextLabel("Title", this);
  QFont title_font = font();
  title_font.setBold(true);
  title_font.setPixelSize(15);
  Title->setFont(title_font);
  header->addWidget(Title, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("CloseButton"));
  close->setText(QStringLiteral("×"));
  close->setToolTip(QStringLiteral("Close (Esc)"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &HostPanel::Close);
  header->addWidget(close, 0, Qt::AlignTop);
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->addLayout(header);
  Identity = TextLabel("Identity", this);
  Totals = TextLabel("Totals", this);
  StaleLabel = TextLabel("StaleLabel", this);
  StaleLabel->setStyleSheet(QStringLiteral("color: maroon;"));
  StaleLabel->hide();
  ServiceNote = TextLabel("ServiceNote", this);
  ServiceNote->setStyleSheet(QStringLiteral("color: maroon;"));
  ServiceNote->hide();
  for (QLabel* label : {ServiceNote, Identity, Totals, StaleLabel}) layout->addWidget(label);
}

void HostPanel::BuildLists() {
  auto* scroll = findChild<QScrollArea*>();
  QWidget* content = scroll->widget();
  auto* layout = static_cast<QVBoxLayout*>(content->layout());
  auto* windows = new QHBoxLayout;
  Recent = new QRadioButton(QStringLiteral("Last 100 s"), content);
  Today = new QRadioButton(QStringLiteral("Today"), content);
  Recent->setObjectName(QStringLiteral("Recent"));
  Today->setObjectName(QStringLiteral("Today"));
  Recent->setChecked(true);
  connect(Recent, &QRadioButton::toggled, this, [this](bool) {
    if (!IsOpen()) return;
    PeersNote->setText(kLoading);
    AskPeers();
  });
  windows->addWidget(Recent);
  windows->addWidget(Today);
  windows->addStretch(1);
  layout->addLayout(windows);
  PeersNote = TextLabel("PeersNote", content);
  PeersList = new BarList(QStringLiteral("Peer"), content);
  ServicesList = new BarList(QStringLiteral("Service"), content);
  PeersList->setObjectName(QStringLiteral("PeersList"));
  ServicesList->setObjectName(QStringLiteral("ServicesList"));
  layout->addWidget(PeersNote);
  layout->addWidget(PeersList);
  layout->addWidget(ServicesList);
}

void HostPanel::BuildUsage() {
  QWidget* content = findChild<QScrollArea*>()->widget();
  auto* layout = static_cast<QVBoxLayout*>(content->layout());
  UsageHeading = TextLabel("UsageHeading", content);
  QFont heading_font = font();
  heading_font.setBold(true);
  UsageHeading->setFont(heading_font);
  UsageFigures = TextLabel("UsageFigures", content);
  QuotaBar = new QProgressBar(content);
  QuotaBar->setObjectName(QStringLiteral("QuotaBar"));
  QuotaBar->setRange(0, 1000);
  QuotaBar->setTextVisible(false);
  QuotaBar->setFixedHeight(8);
  QuotaBar->hide();
  DaysChart = new DayBars(content);
  DaysChart->setObjectName(QStringLiteral("UsageDays"));
  UsageNote = TextLabel("UsageNote", content);
  for (QWidget* part : std::initializer_list<QWidget*>{UsageHeading, UsageFigures, QuotaBar, DaysChart, UsageNote}) {
    layout->addWidget(part);
  }
}

QString HostPanel::Text(const char* part) const {
  const auto* label = findChild<QLabel*>(QLatin1String(part));
  return label != nullptr ? label->text() : QString();
}

QString HostPanel::Window() const { return Today->isChecked() ? QStringLiteral("today") : QStringLiteral("100s"); }

void HostPanel::Open(const QString& address) {
  if (address != Address) {
    Address = address;
    Title->setText(address);
    Identity->clear();
    Totals->clear();
    PeersNote->setText(kLoading);
    PeersList->SetLines({});
    ServicesList->SetLines({});
    UsageHeading->setText(QStringLiteral("This billing month"));
    UsageFigures->setText(kLoading);
    QuotaBar->hide();
    DaysChart->SetDays({});
    UsageNote->clear();
    PeersStale.reset();
    UsageStale.reset();
    PeersAnswered = false;
    UsageAnswered = false;
    LastAnswerDays = 0;
    ShowStaleness();
    AskPeers();
    AskUsage();
  }
  show();
}

void HostPanel::Close() {
  if (!IsOpen()) return;
  Address.clear();
  UsageTimer.stop();
  hide();
  emit Closed();
}

void HostPanel::ShowHost(const QString& name, const HostLine* line, const Device* device, bool in_bits) {
  if (!IsOpen()) return;
  const QString shown_name = !name.isEmpty() ? name : device != nullptr ? device->Name : QString();
  Title->setText(shown_name.isEmpty() ? Address : shown_name);
  QStringList identity;
  if (!shown_name.isEmpty()) identity << Address;
  if (device != nullptr && !device->Mac.isEmpty()) identity << QStringLiteral("MAC ") + device->Mac;
  if (device != nullptr && !device->Ipv6.isEmpty()) identity << QStringLiteral("IPv6 ") + device->Ipv6.join(QStringLiteral(", "));
  Identity->setText(identity.join(u'\n'));
  Identity->setVisible(!identity.isEmpty());
  if (line == nullptr) {
    Totals->setText(QStringLiteral("Not in the service's table now"));
    return;
  }
  const QLocale locale = WithGrouping(QLocale());
  const auto speed = [&](int64_t value) {
    const QString text = SpeedText(value, in_bits, locale);
    return text.isEmpty() ? QStringLiteral("0") : text;
  };
  Totals->setText(QStringLiteral("Received %1, sent %2 in total\nNow %3 in, %4 out")
                      .arg(BytesOrZero(line->RecvTotal, locale), BytesOrZero(line->SendTotal, locale),
                           speed(line->RecvSpeed), speed(line->SendSpeed)));
}

void HostPanel::Refresh() {
  if (IsOpen() && !PeersAsked) AskPeers();
}

void HostPanel::AskPeers() {
  PeersAsked = true;
  const QString address = Address;
  const QString window = Window();
  const QString path = QStringLiteral("/api/peers?address=") + QString::fromLatin1(QUrl::toPercentEncoding(address)) +
                       QStringLiteral("&window=") + window;
  Client.FetchAnswer(UrlOf(path), [this, address, window](const FetchedAnswer& answer) {
    if (address != Address || window != Window()) return;  // asked for another host or window: its asking is out
    PeersAsked = false;
    PeersAnswered = true;
    ShowPeers(answer);
  });
}

void HostPanel::AskUsage() {
  UsageTimer.stop();
  const QString address = Address;
  const QString path = QStringLiteral("/api/usage?by=day&address=") + QString::fromLatin1(QUrl::toPercentEncoding(address));
  Client.FetchAnswer(UrlOf(path), [this, address](const FetchedAnswer& answer) {
    if (address != Address) return;
    ShowUsage(answer);
  });
}

void HostPanel::ShowPeers(const FetchedAnswer& answer) {
  const QString reason = AnsweredReason(answer);
  const std::optional<PeersAnswer> peers = answer.Failure == FetchFailure::None ? ReadPeers(answer.Body) : std::nullopt;
  if (Settle(PeersStale, answer, peers || !reason.isEmpty())) return;
  if (!peers) {
    ShowNoPeers(QStringLiteral("No peers or services: ") + reason);
    return;
  }
  if (!peers->Tracked) {
    ShowNoPeers(peers->Reason.isEmpty() ? QStringLiteral("The service does not follow this host's peers.") : peers->Reason);
    return;
  }
  const QString span = peers->Window == QLatin1String("today")
                           ? QStringLiteral("today since ") + peers->From.toLocalTime().toString(QStringLiteral("HH:mm"))
                           : QStringLiteral("over the last 100 seconds");
  PeersNote->setText(peers->Peers.empty() ? QStringLiteral("No flows of this host ") + span : QStringLiteral("Bytes ") + span);
  PeersList->SetLines(peers->Peers);
  ServicesList->SetLines(peers->Services);
}

void HostPanel::ShowNoPeers(const QString& why) {
  PeersNote->setText(why);
  PeersList->SetLines({});
  ServicesList->SetLines({});
}

void HostPanel::ShowUsage(const FetchedAnswer& answer) {
  if (answer.Status == 503 && answer.RetryAfterSeconds >= 0) {
    UsageTimer.start(std::max(1, answer.RetryAfterSeconds) * 1000);  // busy, not broken: ask again then
    return;
  }
  UsageTimer.start(kUsageSeconds * 1000);
  UsageAnswered = true;
  const QString reason = AnsweredReason(answer);
  const std::optional<HostUsage> usage = answer.Failure == FetchFailure::None ? ReadHostUsage(answer.Body) : std::nullopt;
  if (Settle(UsageStale, answer, usage || !reason.isEmpty())) return;
  if (!usage) {
    UsageFigures->setText(QStringLiteral("No usage: ") + reason);
    QuotaBar->hide();
    DaysChart->SetDays({});
    return;
  }
  const QLocale locale = WithGrouping(QLocale());
  const int64_t used = common::AddSaturating(usage->Sent, usage->Received);
  UsageHeading->setText(QStringLiteral("This billing month, from ") + usage->From.toString(Qt::ISODate));
  QString figures = QStringLiteral("Received %1, sent %2\n").arg(BytesOrZero(usage->Received, locale), BytesOrZero(usage->Sent, locale));
  if (usage->Quota && *usage->Quota > 0) {
    const double percent = 100.0 * static_cast<double>(used) / static_cast<double>(*usage->Quota);
    figures += QStringLiteral("%1 of the quota of %2 (%3 %)")
                   .arg(BytesOrZero(used, locale), BytesOrZero(*usage->Quota, locale), locale.toString(percent, 'f', 1));
    QuotaBar->setValue(static_cast<int>(std::min(1000.0, percent * 10)));
    const char* colour = percent >= 100 ? "red" : percent >= 80 ? "orange" : "green";
    QuotaBar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(QLatin1String(colour)));
    QuotaBar->show();
  } else {
    figures += BytesOrZero(used, locale) + QStringLiteral(" in all; no quota");
    QuotaBar->hide();
  }
  UsageFigures->setText(figures);
  DaysChart->SetDays(usage->Days);
  UsageNote->setText(used == 0 ? QStringLiteral("Nothing counted in this billing month yet.") : QString());
}

bool HostPanel::Settle(std::optional<StaleReason>& stale, const FetchedAnswer& answer, bool answered) {
  if (answered) {
    stale.reset();
    LastAnswerDays = Clock.NowAsDays();
  } else {
    stale = answer.Failure == FetchFailure::None ? StaleReason::ErrorPage : ReasonOf(answer.Failure);
  }
  ShowStaleness();
  return !answered;
}

void HostPanel::ShowServiceNote(const QString& note) {
  const bool said = StaleLabel->isVisibleTo(this) && StaleLabel->text() == note;
  ServiceNote->setText(note);
  ServiceNote->setVisible(!note.isEmpty() && !said);
}

void HostPanel::ShowStaleness() {
  const std::optional<StaleReason> reason = PeersStale ? PeersStale : UsageStale;
  StaleLabel->setVisible(reason.has_value());
  if (reason) StaleLabel->setText(StaleNote(LastAnswerDays, *reason));
  PeersList->SetDimmed(PeersStale.has_value());
  ServicesList->SetDimmed(PeersStale.has_value());
  DaysChart->SetDimmed(UsageStale.has_value());
}

}  // namespace flowlens
