// A host's panel beside the grid: its device, totals, top peers and services, and its usage this billing month.
#pragma once

#include "common/clock.h"
#include "viewer/host_table.h"
#include "viewer/panel_answers.h"
#include "viewer/service_client.h"
#include "viewer/stale_note.h"

#include <QFrame>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QRadioButton;

namespace flowlens {

class BarList;
class DayBars;

// The panel of one host, opened from the grid. Its name, address and totals
// come from the window (the grid's newest table), its MAC and IPv6
// addresses from the service's device table (/api/hosts), its peers and
// services from "/api/peers" at every Refresh (the grid's tick), and its
// usage from "/api/usage" when opened and every kUsageSeconds after (the
// service's figures change only when it saves).
// A service that does not answer, or answers with an error page, leaves
// every figure as it was and marks the panel stale (since when and why), as
// the grid's caption does. An answer with a reason (a 4xx with
// {"error":...}, such as a service that reads the accounting table and so
// keeps no peers, or a host beyond the service's tracking) shows that reason.
// "/api/usage" busy (503 with Retry-After) is asked again after that time and
// shown as nothing else. Escape or the close button closes it. Every text
// from the service is shown as plain text. Fetches go through the window's
// one client, in its queue. GUI thread only.
class HostPanel : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kUsageSeconds = 15;

  // `client` and `clock` outlive the panel; `url_of` gives the service URL of a path ("/api/peers?...").
  HostPanel(ServiceClient& client, const common::Clock& clock, std::function<QString(const QString& path)> url_of,
            QWidget* parent = nullptr);

  // Shows the panel on the host at `address` (a dotted IPv4 address) and asks for its figures.
  void Open(const QString& address);
  void Close();
  bool IsOpen() const { return !Address.isEmpty(); }
  const QString& HostAddress() const { return Address; }

  // The host as the window knows it: its name ("" when none), its line of
  // the newest table (null: not in the table), its device (null: unknown).
  void ShowHost(const QString& name, const HostLine* line, const Device* device, bool in_bits);
  // Asks for the peers and services again, unless the last asking is still out.
  void Refresh();
  // Show an answer of "/api/peers" or "/api/usage" for the open host, as the
  // client hands it over (the usage then is asked again when due).
  void ShowPeers(const FetchedAnswer& answer);
  void ShowUsage(const FetchedAnswer& answer);
  // The window's own note on the service (stale, no flows), shown at the
  // panel's top while the charts, whose caption carries it, step aside; ""
  // hides it. A note the panel's staleness already says is not repeated.
  void ShowServiceNote(const QString& note);

  // What the panel shows, for tests and the screenshot mode.
  const BarList& Peers() const { return *PeersList; }
  const BarList& Services() const { return *ServicesList; }
  const DayBars& UsageDays() const { return *DaysChart; }
  QString Text(const char* part) const;  // the text of the child label named `part`
  bool IsStale() const { return PeersStale.has_value() || UsageStale.has_value(); }
  // Both the lists and the usage have had an answer (or a failure) since Open.
  bool HasAnswered() const { return PeersAnswered && UsageAnswered; }

 signals:
  void Closed();

 private:
  void BuildHeader();
  void BuildLists();
  void BuildUsage();
  QString Window() const;
  void AskPeers();
  void AskUsage();
  void ShowNoPeers(const QString& why);
  // `answered`: the answer was read, or gives a reason; otherwise `stale` gets
  // the failure and the figures stay. True when stale.
  bool Settle(std::optional<StaleReason>& stale, const FetchedAnswer& answer, bool answered);
  void ShowStaleness();

  ServiceClient& Client;
  const common::Clock& Clock;
  std::function<QString(const QString&)> UrlOf;
  QString Address;          // empty while closed
  bool PeersAsked = false;  // an "/api/peers" fetch is out
  bool PeersAnswered = false;
  bool UsageAnswered = false;
  double LastAnswerDays = 0;  // when the service last answered; 0 before the first answer
  std::optional<StaleReason> PeersStale;
  std::optional<StaleReason> UsageStale;
  QTimer UsageTimer;

  // Children, freed by Qt with the panel.
  QLabel* Title = nullptr;
  QLabel* Identity = nullptr;
  QLabel* Totals = nullptr;
  QLabel* StaleLabel = nullptr;
  QLabel* ServiceNote = nullptr;
  QRadioButton* Recent = nullptr;
  QRadioButton* Today = nullptr;
  QLabel* PeersNote = nullptr;
  BarList* PeersList = nullptr;
  BarList* ServicesList = nullptr;
  QLabel* UsageHeading = nullptr;
  QLabel* UsageFigures = nullptr;
  QProgressBar* QuotaBar = nullptr;
  DayBars* DaysChart = nullptr;
  QLabel* UsageNote = nullptr;
};

}  // namespace flowlens
