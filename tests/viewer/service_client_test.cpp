// FetchLines against a loopback server: success, failures that keep the list, keep-alive, files, limits; FetchAnswer.
#include "viewer/service_client.h"
#include "viewer/viewer_settings.h"

#include "tests/viewer/qt_app.h"
#include "tests/viewer/test_http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace flowlens {
namespace {

using viewer_test::App;
using viewer_test::Page;
using viewer_test::TestHttpServer;
using viewer_test::WaitFor;
using Result = std::optional<std::vector<std::string>>;

// The fetched lines, or one line "(failed)" for a failed fetch.
std::vector<std::string> Got(const Result& result) { return result ? *result : std::vector<std::string>{"(failed)"}; }

class ServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  // One fetch, waited for; fails the test when no answer comes in 10 s.
  Result Fetch(ServiceClient& client, const QString& source, ClientUse use = ClientUse::Keep) {
    bool done = false;
    Result result;
    client.FetchLines(source, use, [&](Result lines) {
      result = std::move(lines);
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }, 10000));
    return result;
  }
  QString Url(const char* path) const { return QStringLiteral("http://") + Server.Address() + QLatin1String(path); }

  QApplication& Application = App();  // before any Qt object of the fixture
  TestHttpServer Server;
};

TEST_F(ServiceClientTest, FetchesLinesAndReusesTheConnection) {
  Server.Set("/", Page{200, "a\rb\r\nc"});
  ServiceClient client;
  EXPECT_EQ(Got(Fetch(client, Url(""))), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Got(Fetch(client, Url("/"))), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Server.Connections(), 1);
  EXPECT_EQ(client.KeepAliveText(), "KeepAlive ON");
  // The viewer asks for plain answers only.
  EXPECT_TRUE(Server.Headers().front().contains("Accept-Encoding: identity"));
}

TEST_F(ServiceClientTest, TheLoginGoesToTheServiceAloneAndTheSettingsFileBecomesPrivate) {
  Server.Set("/", Page{200, "a"});
  TestHttpServer other;  // an IPSource somewhere else
  other.Set("/ip", Page{200, "b"});
  ServiceClient client;
  client.SetLogin(Url(""), "admin", "right horse");
  EXPECT_EQ(Got(Fetch(client, Url("/"))), std::vector<std::string>{"a"});
  EXPECT_EQ(Got(Fetch(client, QStringLiteral("http://") + other.Address() + "/ip")), std::vector<std::string>{"b"});
  EXPECT_TRUE(Server.Headers().back().contains("Authorization: Basic YWRtaW46cmlnaHQgaG9yc2U="));
  EXPECT_FALSE(other.Headers().back().contains("Authorization"));

  QTemporaryDir home;
  const std::filesystem::path file = std::filesystem::path(home.path().toStdString()) / kSettingsFileName;
  std::ofstream(file) << "[Settings]\nFlowkeeper=https://monitor.office.lan:8443/\nFlowkeeperUser=admin\n"
                         "FlowkeeperPassword=right horse\n";
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  const StartupSettings settings = ReadStartupSettings(home.path().toStdString());
  EXPECT_EQ(settings.ServiceUser, "admin");
  EXPECT_EQ(settings.ServicePassword, "right horse");
  EXPECT_EQ(ServiceBase(settings.ServiceAddress), "https://monitor.office.lan:8443");
  EXPECT_EQ(ServiceBase("127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_TRUE(KeepSettingsPrivate(home.path().toStdString()));
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
}

TEST_F(ServiceClientTest, FailuresLeaveNoLinesAndDiscardTheClient) {
  Server.Set("/500", Page{500, "boom"});
  Server.Set("/moved", Page{302, ""});
  Server.Set("/ok", Page{200, "fine"});
  ServiceClient client;
  for (const char* path : {"/500", "/moved", "/missing"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Fetch(client, Url(path)).has_value());
    EXPECT_FALSE(client.HasClient());
  }
  EXPECT_EQ(Got(Fetch(client, Url("/ok"))), (std::vector<std::string>{"fine"}));
  EXPECT_TRUE(client.HasClient());
}

TEST_F(ServiceClientTest, ClosedConnectionShowsKeepAliveOffAndAFreshClientReconnects) {
  Server.Set("/close", Page{200, "x", 0, false, true});
  Server.Set("/keep", Page{200, "y"});
  ServiceClient client;
  EXPECT_TRUE(Fetch(client, Url("/close")).has_value());
  EXPECT_EQ(client.KeepAliveText(), "KeepAlive OFF");
  EXPECT_TRUE(Fetch(client, Url("/keep")).has_value());
  EXPECT_EQ(client.KeepAliveText(), "KeepAlive ON");
  const int before = Server.Connections();
  EXPECT_TRUE(Fetch(client, Url("/keep"), ClientUse::Fresh).has_value());
  EXPECT_EQ(Server.Connections(), before + 1);
}

TEST_F(ServiceClientTest, ServiceDownFailsQuickly) {
  quint16 free_port = 0;
  {
    TestHttpServer gone;
    free_port = gone.Port();
  }
  ServiceClient client;
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(Fetch(client, QStringLiteral("http://127.0.0.1:%1/").arg(free_port)).has_value());
  EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(ServiceClientTest, SlowAnswerWithinTheReadLimitArrives) {
  Server.Set("/slow", Page{200, "late", 1500});
  ServiceClient client(FetchLimits{750, 3000});
  EXPECT_EQ(Got(Fetch(client, Url("/slow"))), (std::vector<std::string>{"late"}));
}

TEST_F(ServiceClientTest, SilenceBeyondTheLimitFailsAsATimeout) {
  Server.Set("/silent", Page{200, "", 0, true});
  ServiceClient client(FetchLimits{750, 800});
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(Fetch(client, Url("/silent")).has_value());
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_EQ(client.LastFailure(), FetchFailure::Timeout);
}

TEST_F(ServiceClientTest, LongTransferThatKeepsArrivingIsNotCut) {
  // Eight pieces 300 ms apart: 2.1 s in all, never 800 ms without a byte.
  const QByteArray body = QByteArray(4000, 'x') + "\r\nlast";
  Server.Set("/slow-link", Page{.Body = body, .Pieces = 8, .PieceGapMs = 300});
  ServiceClient client(FetchLimits{750, 800});
  const Result lines = Fetch(client, Url("/slow-link"));
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->back(), "last");
  EXPECT_EQ(client.LastFailure(), FetchFailure::None);
}

TEST_F(ServiceClientTest, FailuresSayWhy) {
  Server.Set("/error", Page{500, "Internal error"});
  ServiceClient client;
  EXPECT_FALSE(Fetch(client, Url("/error")).has_value());
  EXPECT_EQ(client.LastFailure(), FetchFailure::ErrorPage);
  Server.Stop();
  EXPECT_FALSE(Fetch(client, Url("/error")).has_value());
  EXPECT_EQ(client.LastFailure(), FetchFailure::Unreachable);
}

TEST_F(ServiceClientTest, AConsumerThrowingAnythingDoesNotStopTheQueue) {
  Server.Set("/a", Page{200, "a"});
  ServiceClient client;
  client.FetchLines(Url("/a"), ClientUse::Keep, [](Result) { throw 42; });  // not even a std::exception
  EXPECT_EQ(Got(Fetch(client, Url("/a"))), (std::vector<std::string>{"a"}));
}

TEST_F(ServiceClientTest, OversizedAnswerFailsAndTenMegabytesPass) {
  const QByteArray ten_mb(10 * 1024 * 1024, 'x');
  Server.Set("/big", Page{200, ten_mb});
  ServiceClient small(FetchLimits{750, 5000, 1024 * 1024});
  EXPECT_FALSE(Fetch(small, Url("/big")).has_value());
  ServiceClient normal;
  const Result lines = Fetch(normal, Url("/big"));
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->front().size(), ten_mb.size());
}

TEST_F(ServiceClientTest, FetchesRunOneAtATimeInOrder) {
  Server.Set("/slow", Page{200, "first", 300});
  Server.Set("/fast", Page{200, "second"});
  ServiceClient client;
  std::vector<std::string> order;
  client.FetchLines(Url("/slow"), ClientUse::Keep, [&](Result r) { order.push_back(Got(r).front()); });
  client.FetchLines(Url("/fast"), ClientUse::Keep, [&](Result r) { order.push_back(Got(r).front()); });
  ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ServiceClientTest, SourcesWithoutHttpAreFiles) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + QStringLiteral("/names.txt")).toStdString();
  std::ofstream(path, std::ios::binary) << "10.0.0.1=a\r10.0.0.2=b\r\n";
  ServiceClient client;
  EXPECT_EQ(Got(Fetch(client, QString::fromStdString(path))), (std::vector<std::string>{"10.0.0.1=a", "10.0.0.2=b"}));
  // A file that cannot be read gives an empty list, not "keep the old one".
  const Result missing = Fetch(client, dir.path() + QStringLiteral("/missing.txt"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
  // A file name containing "http" is taken for a URL, which fails.
  EXPECT_FALSE(Fetch(client, QStringLiteral("c:\\http\\names.txt")).has_value());
}

TEST_F(ServiceClientTest, HttpsSourceSpeaksTlsAndFailsAgainstPlainHttp) {
  Server.Set("/ip", Page{200, "10.0.0.1=a"});
  ServiceClient client;
  EXPECT_FALSE(Fetch(client, QStringLiteral("HTTPS://") + Server.Address() + QStringLiteral("/ip")).has_value());
  // "https" later in the text is a plain http URL.
  Server.Set("/https", Page{200, "plain"});
  EXPECT_EQ(Got(Fetch(client, Url("/https"))), (std::vector<std::string>{"plain"}));
}

// FetchAnswer hands over any answer whole, in the same queue: its status, body and "Retry-After".
TEST_F(ServiceClientTest, AnswersComeWholeWithTheirStatusAndRetryAfter) {
  struct Case {
    const char* Name;
    Page Answer;
    FetchFailure Failure;
    int Status;
    int RetryAfter;
  };
  const QByteArray in_90_seconds = QDateTime::currentDateTimeUtc().addSecs(90).toString(Qt::RFC2822Date).toLatin1();
  const Case cases[] = {
      {"a JSON page", Page{200, R"({"rows":[]})"}, FetchFailure::None, 200, -1},
      {"a reason with 404", Page{404, R"({"error":"no flows"})"}, FetchFailure::ErrorPage, 404, -1},
      {"busy, in seconds", Page{503, "{}", 0, false, false, 1, 0, "Retry-After: 2\r\n"}, FetchFailure::ErrorPage, 503, 2},
      {"busy, as a date", Page{503, "{}", 0, false, false, 1, 0, "Retry-After: " + in_90_seconds + "\r\n"},
       FetchFailure::ErrorPage, 503, 90},
      {"busy, unreadable", Page{503, "{}", 0, false, false, 1, 0, "Retry-After: soon\r\n"}, FetchFailure::ErrorPage, 503, -1},
  };
  ServiceClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Set("/api", c.Answer);
    std::optional<FetchedAnswer> got;
    client.FetchAnswer(Url("/api"), [&](const FetchedAnswer& answer) { got = answer; });
    ASSERT_TRUE(WaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(got->Failure, c.Failure);
    EXPECT_EQ(got->Status, c.Status);
    EXPECT_EQ(got->Body, c.Answer.Body);
    EXPECT_NEAR(got->RetryAfterSeconds, c.RetryAfter, c.RetryAfter > 10 ? 2 : 0);  // a date counts from now
  }
  Server.Stop();
  std::optional<FetchedAnswer> gone;
  client.FetchAnswer(Url("/api"), [&](const FetchedAnswer& answer) { gone = answer; });
  ASSERT_TRUE(WaitFor([&] { return gone.has_value(); }, 10000));
  EXPECT_EQ(gone->Failure, FetchFailure::Unreachable);
  EXPECT_EQ(gone->Status, 0);
}

}  // namespace
}  // namespace flowlens
