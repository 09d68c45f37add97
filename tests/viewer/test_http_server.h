// A loopback HTTP/1.1 server for the viewer's tests: fixed pages, delays, errors, closed connections.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <vector>

namespace flowlens::viewer_test {

struct Page {
  int Status = 200;
  QByteArray Body;
  int DelayMs = 0;        // answer this much later
  bool Silent = false;    // read the request, never answer
  bool Close = false;     // "Connection: close" and close after the answer
  int Pieces = 1;         // the answer in this many pieces...
  int PieceGapMs = 0;     // ...this far apart (a slow link)
  QByteArray Headers{};   // more header lines, each ending in CR LF
};

// Listens on 127.0.0.1 on a free port, in the calling thread's event loop.
// Unknown paths get status 404. Counts requests and accepted connections.
class TestHttpServer : public QObject {
  Q_OBJECT

 public:
  TestHttpServer();
  quint16 Port() const { return Server.serverPort(); }
  // "127.0.0.1:PORT", the value of the viewer's `Flowkeeper` setting.
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
  void Set(const QByteArray& path, Page page) { Pages.insert(path, std::move(page)); }
  int Connections() const { return ConnectionCount; }
  const std::vector<QByteArray>& Paths() const { return RequestPaths; }
  int Requests(const QByteArray& path) const;
  // Stops listening and drops every open connection: the service is down.
  void Stop();
  // Every request's raw header block, in order.
  const std::vector<QByteArray>& Headers() const { return RequestHeaders; }

 private:
  void OnConnection();
  void Serve(class QTcpSocket* socket);

  QTcpServer Server;
  QHash<QByteArray, Page> Pages;
  int ConnectionCount = 0;
  std::vector<QByteArray> RequestPaths;
  std::vector<QByteArray> RequestHeaders;
};

// The service's live page around a table text: head + header + host lines + closing line.
QByteArray LivePage(const std::vector<QByteArray>& host_lines);
// The history page: each table text followed by "\r###<br>\r".
QByteArray HistoryPage(const std::vector<std::vector<QByteArray>>& tables);

}  // namespace flowlens::viewer_test
