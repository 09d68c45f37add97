// A loopback HTTP/1.1 server for the viewer's tests: fixed pages, delays, errors, closed connections.
#include "tests/viewer/test_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace flowlens::viewer_test {

TestHttpServer::TestHttpServer() {
  connect(&Server, &QTcpServer::newConnection, this, &TestHttpServer::OnConnection);
  Server.listen(QHostAddress::LocalHost, 0);
}

int TestHttpServer::Requests(const QByteArray& path) const {
  return static_cast<int>(std::count(RequestPaths.begin(), RequestPaths.end(), path));
}

void TestHttpServer::Stop() {
  Server.close();
  for (QTcpSocket* socket : findChildren<QTcpSocket*>()) socket->abort();
}

void TestHttpServer::OnConnection() {
  while (QTcpSocket* socket = Server.nextPendingConnection()) {
    ++ConnectionCount;
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void TestHttpServer::Serve(QTcpSocket* socket) {
  QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
  for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
    const QByteArray head = buffer.left(end);
    buffer.remove(0, end + 4);
    const QByteArray path = head.split(' ').value(1);
    RequestPaths.push_back(path);
    RequestHeaders.push_back(head);
    const Page page = Pages.value(path, Page{404, "not here", 0, false, false});
    if (page.Silent) continue;
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(page.Status) + " Status\r\nContent-Type: text/html\r\n" +
                        "Content-Length: " + QByteArray::number(page.Body.size()) + "\r\nConnection: " +
                        (page.Close ? "close" : "keep-alive") + "\r\n" + page.Headers + "\r\n" + page.Body;
    QPointer<QTcpSocket> target(socket);
    const qsizetype piece = (answer.size() + page.Pieces - 1) / page.Pieces;
    for (int i = 0; i < page.Pieces; ++i) {
      const QByteArray part = answer.mid(i * piece, piece);
      const bool close = page.Close && i + 1 == page.Pieces;
      QTimer::singleShot(page.DelayMs + i * page.PieceGapMs, this, [target, part, close] {
        if (!target) return;
        target->write(part);
        if (close) target->disconnectFromHost();
      });
    }
  }
  socket->setProperty("buffer", buffer);
}

QByteArray LivePage(const std::vector<QByteArray>& host_lines) {
  QByteArray page = "<html><head><title>Live traffic</title></head>IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
  for (const QByteArray& line : host_lines) page += line + "<BR />\r";
  return page + "</body></html>";
}

QByteArray HistoryPage(const std::vector<std::vector<QByteArray>>& tables) {
  QByteArray page = "<html><head><title>Historic traffic</title></head>";
  for (const auto& table : tables) {
    page += "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
    for (const QByteArray& line : table) page += line + "<BR />\r";
    page += "\r###<br>\r";
  }
  return page + "</body></html>";
}

}  // namespace flowlens::viewer_test
