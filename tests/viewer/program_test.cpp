// The flowlens program as a user runs it: command-line answers without a display, the screenshot mode.
#include "tests/viewer/qt_app.h"
#include "tests/viewer/test_http_server.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

namespace flowlens {
namespace {

using viewer_test::App;
using viewer_test::LivePage;
using viewer_test::Page;
using viewer_test::TestHttpServer;
using viewer_test::WaitFor;

QString Program() { return qEnvironmentVariable("FLOWKEEPER_BIN") + QStringLiteral("/flowlens"); }

TEST(FlowlensProgramTest, HelpVersionAndBadOptionsNeedNoDisplay) {
  struct Case {
    const char* Name;
    QStringList Arguments;
    int ExitCode;
    const char* Says;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "--screenshot <FILE>"},
      {"version", {"--version"}, 0, "flowlens 1.0.3"},
      {"unknown option", {"--frobnicate"}, 2, "Unknown option 'frobnicate'"},
      {"bad tick count", {"--ticks", "none"}, 2, "--ticks needs a whole number"},
      {"bad size", {"--size", "wide"}, 2, "--size needs a width and a height"},
      {"missing home", {"--home", "/no/such/folder"}, 2, "does not exist"},
      {"host that is no address", {"--open-host", "laptop"}, 2, "--open-host needs a host's IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    process.setProcessEnvironment(env);
    process.start(Program(), c.Arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.ExitCode);
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    EXPECT_TRUE(output.contains(QLatin1String(c.Says))) << output.toStdString();
  }
}

TEST(FlowlensProgramTest, ScreenshotAfterTicks) {
  App();
  TestHttpServer server;
  server.Set("/", Page{200, LivePage({"10.0.0.1,100,200,300,400"})});
  QTemporaryDir home;
  std::ofstream(home.filePath(QStringLiteral("Zarudez.ini")).toStdString())
      << "[Settings]\r\nFlowkeeper=" << server.Address().toStdString() << "\r\n";
  const QString program = Program();
  const auto run = [&](const QString& file, QStringList more = {}) {
    QProcess process;
    process.setProcessEnvironment([] {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      return env;
    }());
    process.start(program, QStringList{QStringLiteral("--home"), home.path(), QStringLiteral("--screenshot"), file,
                                       QStringLiteral("--ticks"), QStringLiteral("2")} + more);
    // The server lives in this thread: keep its loop running while the program polls.
    WaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    return std::make_pair(process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError()));
  };
  const QString picture = home.filePath(QStringLiteral("shot.png"));
  EXPECT_EQ(run(picture).first, 0);
  EXPECT_FALSE(QImage(picture).isNull());
  EXPECT_GE(server.Requests("/"), 2);

  const auto [code, message] = run(home.filePath(QStringLiteral("no/such/folder/shot.png")));
  EXPECT_NE(code, 0);
  EXPECT_TRUE(message.contains("cannot write the screenshot")) << message.toStdString();

  // With a host's panel open, the picture waits for the panel's answers.
  server.Set("/api/peers?address=10.0.0.1&window=100s", Page{200, R"({"window":"100s","peers":[],"services":[]})"});
  server.Set("/api/usage?by=day&address=10.0.0.1", Page{200, R"({"from":"2026-12-01","to":"2026-12-17","rows":[]})"});
  const QString with_panel = home.filePath(QStringLiteral("panel.png"));
  EXPECT_EQ(run(with_panel, {QStringLiteral("--open-host"), QStringLiteral("10.0.0.1")}).first, 0);
  EXPECT_GT(server.Requests("/api/peers?address=10.0.0.1&window=100s"), 0);
  EXPECT_GT(server.Requests("/api/usage?by=day&address=10.0.0.1"), 0);
  EXPECT_FALSE(QImage(with_panel).isNull());
}

// Installed from the package, the program's folder holds no Zarudez.ini: the
// settings come from the user's configuration folder.
TEST(FlowlensProgramTest, WithoutHomeReadsTheUsersConfigurationFolder) {
  App();
  TestHttpServer server;
  server.Set("/", Page{200, LivePage({"10.0.0.1,100,200,300,400"})});
  QTemporaryDir config;
  QDir(config.path()).mkpath(QStringLiteral("flowlens"));
  std::ofstream(config.filePath(QStringLiteral("flowlens/Zarudez.ini")).toStdString())
      << "[Settings]\r\nFlowkeeper=" << server.Address().toStdString() << "\r\n";
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  process.setProcessEnvironment(env);
  process.start(Program(), {QStringLiteral("--screenshot"), config.filePath(QStringLiteral("shot.png"))});
  WaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_GE(server.Requests("/"), 1);
}

}  // namespace
}  // namespace flowlens
