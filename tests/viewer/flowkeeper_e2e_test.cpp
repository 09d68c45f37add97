// The window against a real flowkeeper polling routersim, all on loopback.
#include "viewer/main_form.h"

#include "tests/viewer/qt_app.h"

#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace flowlens {
namespace {

using testing::App;
using testing::WaitFor;

QString Program(const char* name) { return qEnvironmentVariable("FLOWKEEPER_BIN") + u'/' + QLatin1String(name); }

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Stops a child process at the end of the test: SIGTERM, then waits.
struct Child {
  QProcess Process;
  ~Child() {
    if (Process.state() == QProcess::NotRunning) return;
    Process.terminate();
    if (!Process.waitForFinished(5000)) Process.kill();
    Process.waitForFinished(2000);
  }
};

TEST(FlowkeeperEndToEndTest, WindowShowsTheHostsOfARealService) {
  App();
  if (!QFileInfo::exists(Program("flowkeeper")) || !QFileInfo::exists(Program("routersim"))) {
    GTEST_SKIP() << "flowkeeper and routersim are not built";
  }
  Child router;
  router.Process.start(Program("routersim"), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--hosts"), QStringLiteral("40")});
  ASSERT_TRUE(router.Process.waitForStarted(5000));
  QString banner;
  ASSERT_TRUE(WaitFor([&] {
    banner += QString::fromLocal8Bit(router.Process.readAllStandardOutput());
    return banner.contains(u'\n');
  }));
  const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(banner);
  ASSERT_TRUE(port.hasMatch()) << banner.toStdString();

  QTemporaryDir home;
  const quint16 service_port = FreePort();
  std::ofstream(home.filePath(QStringLiteral("Flowkeeper.ini")).toStdString())
      << "[Settings]\r\nMikrotik=127.0.0.1:" << port.captured(1).toStdString() << "\r\nServicePort=" << service_port << "\r\n";
  std::ofstream(home.filePath(QStringLiteral("Zarudez.ini")).toStdString())
      << "[Settings]\r\nFlowkeeper=127.0.0.1:" << service_port << "\r\n";
  Child service;
  service.Process.start(Program("flowkeeper"), {QStringLiteral("--home"), home.path()});
  ASSERT_TRUE(service.Process.waitForStarted(5000));

  // Wait until the service has polled at least twice (its history is not empty).
  QNetworkAccessManager probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  const QUrl size_url(QStringLiteral("http://127.0.0.1:%1/historysize").arg(service_port));
  ASSERT_TRUE(WaitFor(
      [&] {
        QNetworkReply* reply = probe.get(QNetworkRequest(size_url));
        WaitFor([&] { return reply->isFinished(); }, 2000);
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return QRegularExpression(QStringLiteral("\r([2-9]|\\d\\d+)\r")).match(QString::fromLatin1(body)).hasMatch();
      },
      15000))
      << service.Process.readAllStandardError().toStdString();

  TZarudezMainForm form(std::filesystem::path(home.path().toStdString()));
  QSignalSpy ticks(&form, &TZarudezMainForm::TickFinished);
  form.show();
  ASSERT_TRUE(WaitFor([&] { return ticks.count() >= 3; }, 10000));
  const HostGridModel& grid = form.findChild<HostGrid*>(QStringLiteral("StringGrid1"))->Cells();
  EXPECT_GT(grid.GridRowCount(), 1);
  EXPECT_TRUE(grid.Cell(2, 1).startsWith(QStringLiteral("192.168."))) << grid.Cell(2, 1).toStdString();
  EXPECT_FALSE(grid.Cell(5, 1).isEmpty());
  EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("IRLabel"))->text().contains(u','));
  EXPECT_GE(form.PollCount(), 3);  // the replayed history and the live tables
  EXPECT_EQ(form.HostNames().Count(), 0);  // the service has no router login: no names
}

}  // namespace
}  // namespace flowlens
