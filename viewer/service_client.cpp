// FetchLines: reading a service page (or a local file) into lines, asynchronously, one fetch at a time.
#include "viewer/service_client.h"

#include "viewer/page_lines.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace flowlens {

namespace {

// "Retry-After" in seconds, given as seconds or as an HTTP date; -1 when absent or unreadable.
int RetryAfterSeconds(const QNetworkReply& reply) {
  const QByteArray text = reply.rawHeader("Retry-After").trimmed();
  if (text.isEmpty()) return -1;
  bool number = false;
  const int seconds = text.toInt(&number);
  if (number) return seconds >= 0 ? seconds : -1;
  const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
  if (!when.isValid()) return -1;
  return static_cast<int>(std::clamp<qint64>(QDateTime::currentDateTimeUtc().secsTo(when), 0, 86400));
}

}  // namespace

ServiceClient::ServiceClient(FetchLimits limits, QObject* parent) : QObject(parent), Limits(limits) {
  ConnectTimer.setSingleShot(true);
  SilenceTimer.setSingleShot(true);
  const auto give_up = [this] {
    if (!Reply) return;
    Failure = FetchFailure::Timeout;
    Reply->abort();  // finishes the reply with an error: a failed request
  };
  connect(&ConnectTimer, &QTimer::timeout, this, give_up);
  connect(&SilenceTimer, &QTimer::timeout, this, give_up);
}

ServiceClient::~ServiceClient() {
  Queue.clear();
  if (Reply) {
    Reply->disconnect(this);
    Reply->abort();
  }
}

void ServiceClient::FetchLines(const QString& source, ClientUse use, Done done) {
  Queue.push_back({source, use, std::move(done), {}});
  // Start from the event loop, so that `done` never runs inside this call.
  QTimer::singleShot(0, this, &ServiceClient::StartNext);
}

void ServiceClient::FetchAnswer(const QString& url, AnswerDone done) {
  Queue.push_back({url, ClientUse::Keep, {}, std::move(done)});
  QTimer::singleShot(0, this, &ServiceClient::StartNext);
}

void ServiceClient::SetLogin(const QString& service, const QString& user, const QString& password) {
  if (user.isEmpty() && password.isEmpty()) {
    LoginOrigin.clear();
    Authorization.clear();
    return;
  }
  LoginOrigin = QUrl(service).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
  Authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

void ServiceClient::StartNext() {
  if (Active || Queue.empty()) return;
  Retired.reset();
  Active = std::move(Queue.front());
  Queue.pop_front();
  if (Active->AnswerCallback || Active->Source.toUpper().contains(QLatin1String("HTTP"))) {
    StartHttp(*Active);
    return;
  }
  QFile file(Active->Source);
  std::vector<std::string> lines;
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    lines = SplitLines(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  }
  Complete(std::move(lines));
}

void ServiceClient::StartHttp(const Pending& fetch) {
  if (fetch.Use == ClientUse::Fresh) Client.reset();  // idle: no reply of it is pending
  if (!Client) {
    Client = std::make_unique<QNetworkAccessManager>();
    Client->setProxy(QNetworkProxy::NoProxy);
    Client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  QNetworkRequest request{QUrl(fetch.Source)};
  // Without an explicit coding Qt would ask for gzip and deflate.
  request.setRawHeader("Accept-Encoding", "identity");
  const QUrl origin = request.url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
  if (!LoginOrigin.isEmpty() && origin.scheme() == LoginOrigin.scheme() && origin.host() == LoginOrigin.host() &&
      origin.port(origin.scheme() == QLatin1String("https") ? 443 : 80) ==
          LoginOrigin.port(LoginOrigin.scheme() == QLatin1String("https") ? 443 : 80)) {
    request.setRawHeader("Authorization", Authorization);
  }
  Failure = FetchFailure::None;
  Reply = Client->get(request);
  connect(Reply, &QNetworkReply::requestSent, &ConnectTimer, &QTimer::stop);
  connect(Reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    SilenceTimer.start(Limits.SilenceMs);  // bytes arrived: the wait starts again
    if (received > Limits.MaxBodyBytes && Reply) Reply->abort();
  });
  connect(Reply, &QNetworkReply::finished, this, &ServiceClient::OnReplyFinished);
  ConnectTimer.start(Limits.ConnectMs);
  SilenceTimer.start(Limits.SilenceMs);
}

void ServiceClient::OnReplyFinished() {
  ConnectTimer.stop();
  SilenceTimer.stop();
  QNetworkReply* reply = Reply;
  Reply = nullptr;
  if (reply == nullptr) return;
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // The progress check may come too late when the whole answer arrives at once.
  const bool too_large = reply->bytesAvailable() > Limits.MaxBodyBytes;
  if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 || too_large) {
    if (Failure == FetchFailure::None) {
      const bool answered = status != 0 || too_large;
      Failure = answered ? FetchFailure::ErrorPage : FetchFailure::Unreachable;
    }
    Retired = std::move(Client);
    const QByteArray body = Active->AnswerCallback && !too_large ? reply->readAll() : QByteArray();
    Complete(std::nullopt, {Failure, status, body, RetryAfterSeconds(*reply)});
    return;
  }
  const QByteArray connection = reply->rawHeader("Connection").toLower();
  const QString keep_alive = connection.contains("close") ? QStringLiteral("KeepAlive OFF") : QStringLiteral("KeepAlive ON");
  if (keep_alive != KeepAlive) {
    KeepAlive = keep_alive;
    emit KeepAliveChanged(KeepAlive);
  }
  const QByteArray body = reply->readAll();
  if (Active->AnswerCallback) {
    Complete(std::nullopt, {FetchFailure::None, status, body, RetryAfterSeconds(*reply)});
    return;
  }
  Complete(SplitLines(std::string_view(body.constData(), static_cast<size_t>(body.size()))));
}

void ServiceClient::Complete(std::optional<std::vector<std::string>> lines, const FetchedAnswer& answer) {
  const Pending fetch = std::move(*Active);
  Active.reset();
  try {
    if (fetch.AnswerCallback) {
      fetch.AnswerCallback(answer);
    } else {
      fetch.Callback(std::move(lines));
    }
  } catch (...) {
    // The viewer shows no fetch errors; a failing consumer, whatever it
    // throws, must not stop the queue nor leave through the event loop.
  }
  QTimer::singleShot(0, this, &ServiceClient::StartNext);
}

}  // namespace flowlens
