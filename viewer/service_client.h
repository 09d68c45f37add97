// FetchLines: reading a service page (or a local file) into lines, asynchronously, one fetch at a time.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace flowlens {

struct FetchLimits {
  int ConnectMs = 750;                    // from the request until it is sent
  int SilenceMs = 5000;                   // longest wait for the next bytes of the answer
  qint64 MaxBodyBytes = 64 * 1024 * 1024; // a larger answer counts as a failure
};

// Why the last HTTP fetch failed, in the words the window shows.
enum class FetchFailure { None, Unreachable, ErrorPage, Timeout };

enum class ClientUse { Keep, Fresh };  // Fresh: discard the HTTP client first (a history replay)

// The whole answer of one HTTP fetch, an error page's included.
struct FetchedAnswer {
  FetchFailure Failure = FetchFailure::None;  // None: a status of 200-299
  int Status = 0;                             // 0 when no answer came
  QByteArray Body;
  int RetryAfterSeconds = -1;                 // "Retry-After" as seconds from now; -1 when absent
};

// The viewer's HTTP client (`HttpClient`) and its fetch queue. A source whose
// upper-cased text contains "HTTP" is fetched over HTTP (no proxy, no
// redirects followed, "Accept-Encoding: identity" so answers come plain,
// TLS for https); anything else is read as a local file.
// Fetches run one at a time in the order they were asked for, so the steps
// of the window keep their order although nothing blocks. The client is
// made on first use and reused while the service keeps the connection open;
// a failed request (no connection within ConnectMs, SilenceMs without a
// byte of the answer, a status outside 200-299, an answer above
// MaxBodyBytes, a broken transfer) discards it, and the next fetch makes a
// new one. A long answer that keeps arriving is never cut by time.
// GUI thread only; `done` runs later from the event loop, never inside
// FetchLines, and never after the client is destroyed.
class ServiceClient : public QObject {
  Q_OBJECT

 public:
  // The fetched lines; nullopt when an HTTP fetch failed (the caller keeps
  // its list as it was). A file that cannot be read gives no lines.
  using Done = std::function<void(std::optional<std::vector<std::string>> lines)>;

  explicit ServiceClient(FetchLimits limits = {}, QObject* parent = nullptr);
  ~ServiceClient() override;

  void FetchLines(const QString& source, ClientUse use, Done done);
  // Fetches `url` over HTTP in the same queue, with the same limits, and
  // hands over the answer whatever its status (a JSON page's error reason
  // and "Retry-After" are the caller's to read).
  using AnswerDone = std::function<void(const FetchedAnswer& answer)>;
  void FetchAnswer(const QString& url, AnswerDone done);
  // Sends `user` and `password` (HTTP Basic) with every request to the
  // scheme, host and port of `service`, and to no other source.
  void SetLogin(const QString& service, const QString& user, const QString& password);
  bool HasClient() const { return Client != nullptr; }
  // "KeepAlive ON" or "KeepAlive OFF" after the last successful HTTP
  // answer; empty before the first.
  const QString& KeepAliveText() const { return KeepAlive; }
  // The reason of the last HTTP fetch's failure; None after a success. Set
  // before `done` runs.
  FetchFailure LastFailure() const { return Failure; }

 signals:
  void KeepAliveChanged(const QString& text);

 private:
  struct Pending {
    QString Source;
    ClientUse Use = ClientUse::Keep;
    Done Callback;
    AnswerDone AnswerCallback;  // set instead of Callback by FetchAnswer
  };
  void StartNext();
  void StartHttp(const Pending& fetch);
  void OnReplyFinished();
  void Complete(std::optional<std::vector<std::string>> lines, const FetchedAnswer& answer = {});

  FetchLimits Limits;
  QUrl LoginOrigin;            // where the login goes; empty: nowhere
  QByteArray Authorization;    // "Basic ..."
  std::deque<Pending> Queue;
  std::optional<Pending> Active;
  std::unique_ptr<QNetworkAccessManager> Client;
  // A discarded client, freed when the next fetch starts: it may not be
  // deleted while its reply is still announcing its end.
  std::unique_ptr<QNetworkAccessManager> Retired;
  QPointer<QNetworkReply> Reply;
  QTimer ConnectTimer;
  QTimer SilenceTimer;
  QString KeepAlive;
  FetchFailure Failure = FetchFailure::None;
};

}  // namespace flowlens
