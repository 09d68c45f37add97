// The libcurl router fetch against a scripted server and the router simulator: credentials, keep-alive, failures, totals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "service/traffic/address.h"
#include "service/traffic/monitor.h"
#include "service/traffic/router_fetch.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/service/traffic/scripted_server.h"

namespace flowkeeper {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

std::string GetError(RouterFetch& fetch, const std::string& url, const std::string& user = "",
                     const std::string& password = "") {
  try {
    fetch.Get(url, user, password);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

std::string Url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

TEST(CurlRouterFetchTest, SendsBasicCredentialsEvenWhenEmpty) {
  ScriptedServer server([](const std::string&) { return HttpAnswer("200 OK", "", "1.2.3.4 5.6.7.8 9\r\n"); });
  CurlRouterFetch fetch;
  EXPECT_EQ(fetch.Get(Url(server.Port(), "/accounting/ip.cgi"), "", ""), "1.2.3.4 5.6.7.8 9\r\n");
  EXPECT_EQ(fetch.Get(Url(server.Port(), "/api/traffic/data"), "admin", "s3cret"), "1.2.3.4 5.6.7.8 9\r\n");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], StartsWith("GET /accounting/ip.cgi HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nAuthorization: Basic Og==\r\n"));  // ":" in base64
  EXPECT_THAT(requests[1], HasSubstr("\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n"));  // "admin:s3cret"
}

TEST(CurlRouterFetchTest, KeepsItsConnectionUnlessTheAnswerSaysClose) {
  struct Case {
    const char* name;
    std::string headers;
    int connections_after_three;
    bool kept;
  };
  const Case cases[] = {
      {"keep-alive answers reuse one connection", "", 1, true},
      {"Connection: close makes a new client each time", "Connection: close\r\n", 3, false},
      {"Proxy-Connection close, odd case and blanks", "Proxy-Connection:   CLOSE \r\n", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server itself closes only after the exact "Connection: close".
    ScriptedServer server([&](const std::string&) { return HttpAnswer("200 OK", c.headers, ""); });
    CurlRouterFetch fetch;
    for (int i = 0; i < 3; ++i) fetch.Get(Url(server.Port(), "/"), "", "");
    EXPECT_EQ(fetch.ConnectionsOpened(), c.connections_after_three);
    EXPECT_EQ(server.Connections(), c.connections_after_three);
    EXPECT_EQ(fetch.HandleKept(), c.kept);
  }
}

TEST(CurlRouterFetchTest, NonSuccessStatusesFailAndDropTheClient) {
  struct Case {
    const char* name;
    std::string answer;
    std::string message;
  };
  const Case cases[] = {
      {"401 has its own message", HttpAnswer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no"),
       "http response code: 401, unauthorized"},
      {"404 with curl's text", HttpAnswer("404 Not Found", "", "none"), "The requested URL returned error: 404"},
      {"500 with curl's text", HttpAnswer("500 Internal Server Error", "", ""), "The requested URL returned error: 500"},
      {"redirect is not followed", HttpAnswer("302 Found", "Location: /elsewhere\r\n", ""),
       "http response code: 302, not a success (redirects are not followed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const std::string&) { return c.answer; });
    CurlRouterFetch fetch;
    EXPECT_EQ(GetError(fetch, Url(server.Port(), "/accounting/ip.cgi")), c.message);
    EXPECT_FALSE(fetch.HandleKept());
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(CurlRouterFetchTest, RefusedConnectionReportsCurlsText) {
  const int port = testsupport::FreePort();  // nobody listens there
  CurlRouterFetch fetch;
  EXPECT_THAT(GetError(fetch, Url(port, "/")), HasSubstr("Failed to connect to 127.0.0.1 port " + std::to_string(port)));
  EXPECT_FALSE(fetch.HandleKept());
}

// The router simulator on a free loopback port, with the given extra options.
class Router {
 public:
  explicit Router(std::vector<std::string> options)
      : process_(testsupport::ProgramDir() / "routersim", WithPort(std::move(options))),
        port_(testsupport::ReadListeningPort(process_)) {}
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  static std::vector<std::string> WithPort(std::vector<std::string> options) {
    options.insert(options.begin(), {"--port", "0"});
    return options;
  }
  testsupport::ChildProcess process_;
  int port_;
};

std::string PollError(TTrafficMonitor& monitor) {
  try {
    monitor.Poll();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(RouterSimFetchTest, FailuresReportTheirCauseAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    testing::Matcher<std::string> message;
  };
  const Case cases[] = {
      {"unauthorized", {"--fault", "unauthorized"}, "http response code: 401, unauthorized"},
      // Which of the two curl sees depends on when the close reaches it.
      {"connection closed at once", {"--fault", "close"},
       testing::AnyOf(HasSubstr("Empty reply from server"), HasSubstr("Connection reset by peer"))},
      {"body cut short", {"--fault", "truncate"}, HasSubstr("transfer closed with")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Router router(c.options);
    auto fetch = std::make_unique<CurlRouterFetch>();
    const CurlRouterFetch& client = *fetch;
    TTrafficMonitor monitor(router.Address(), "/accounting/ip.cgi", std::move(fetch), common::SystemClock());
    monitor.AddNetwork("192.168.20.0", "255.255.252.0");
    EXPECT_THAT(PollError(monitor), c.message);
    EXPECT_FALSE(client.HandleKept());
    EXPECT_EQ(monitor.HistoryCount(), 0);
    EXPECT_EQ(monitor.Table().HostCount(), 0);
  }
}

TEST(RouterSimFetchTest, ApplianceCredentialsAreCheckedByTheRouter) {
  Router router({"--user", "admin", "--password", "s3cret"});
  TTrafficMonitor refused(router.Address(), "/api/traffic/data", MakeCurlRouterFetch(), common::SystemClock());
  EXPECT_EQ(PollError(refused), "http response code: 401, unauthorized");
  TTrafficMonitor accepted(router.Address(), "/api/traffic/data", MakeCurlRouterFetch(), common::SystemClock());
  accepted.SetUser("admin");
  accepted.SetPassword("s3cret");
  EXPECT_EQ(PollError(accepted), "");
}

TEST(RouterSimFetchTest, StalledRouterHitsTheTotalTimeLimit) {
  Router router({"--fault", "stall"});
  TTrafficMonitor monitor(router.Address(), "/accounting/ip.cgi", MakeCurlRouterFetch(), common::SystemClock());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(PollError(monitor), HasSubstr("timed out"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
}

TEST(RouterSimFetchTest, KeepAliveReusesTheConnectionAndCloseDoesNot) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "--connection-close" : "keep-alive");
    Router router(close ? std::vector<std::string>{"--connection-close"} : std::vector<std::string>{});
    auto fetch = std::make_unique<CurlRouterFetch>();
    const CurlRouterFetch& client = *fetch;
    TTrafficMonitor monitor(router.Address(), "/accounting/ip.cgi", std::move(fetch), common::SystemClock());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PollError(monitor), "");
    EXPECT_EQ(client.ConnectionsOpened(), close ? 3 : 1);
    EXPECT_EQ(client.HandleKept(), !close);
  }
}

using HostTotals = std::map<std::string, std::pair<int64_t, int64_t>>;

HostTotals ReadTotalsFile(const std::filesystem::path& file) {
  HostTotals totals;
  std::ifstream in(file);
  std::string address;
  int64_t sent = 0;
  int64_t received = 0;
  while (in >> address >> sent >> received) totals[address] = {sent, received};
  return totals;
}

HostTotals MonitorTotals(const TTrafficMonitor& monitor) {
  HostTotals totals;
  for (const LIP& host : monitor.Table().CopyHosts()) totals[IPToStr(host.IP)] = {host.SendTotal, host.RecvTotal};
  return totals;
}

// Polls while two other threads render and read the history, then compares
// the totals with what the router says a correct monitor has counted.
void PollAndCompareWithTheRouter(const std::vector<std::string>& fault, const std::string& expected_error) {
  testsupport::TempDir dir("traffic-fetch");
  std::vector<std::string> options = {"--hosts", "400", "--networks", "192.168.20.0/255.255.252.0", "--seed", "4",
                                      "--step-ms", "1000", "--totals-file", (dir / "totals.txt").string()};
  options.insert(options.end(), fault.begin(), fault.end());
  Router router(options);
  TTrafficMonitor monitor(router.Address(), "/accounting/ip.cgi", MakeCurlRouterFetch(), common::SystemClock());
  monitor.AddNetwork("192.168.20.0", "255.255.252.0");

  std::atomic<bool> polling{true};
  std::atomic<size_t> rendered{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      while (polling) {
        rendered += monitor.RenderTable(r % 5, true).size();
        for (int i = 0; i < monitor.HistoryCount(); ++i) rendered += monitor.HistoryEntry(i)->size();
      }
    });
  }
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(PollError(monitor), expected_error);
  polling = false;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(monitor.HistoryCount(), 5);
  EXPECT_GT(rendered.load(), 0u);
  // The router writes its totals file just after answering: allow it a moment.
  HostTotals expected;
  for (int attempt = 0; attempt < 50; ++attempt) {
    expected = ReadTotalsFile(dir / "totals.txt");
    if (expected == MonitorTotals(monitor)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(expected.count("192.168.20.255"));  // with seed 4 a .255 host inside the /22 is busy
  EXPECT_EQ(MonitorTotals(monitor), expected);
}

TEST(RouterSimFetchTest, TotalsEqualTheRoutersWhileRenderingConcurrently) {
  PollAndCompareWithTheRouter({}, "");
}

TEST(RouterSimFetchTest, MalformedRowLosesNoOtherRowWhileRenderingConcurrently) {
  PollAndCompareWithTheRouter({"--fault", "malformed"}, "'12x4' is not a valid integer value");
}

}  // namespace
}  // namespace flowkeeper
