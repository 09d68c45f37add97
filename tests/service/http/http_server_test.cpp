// Tests of the HTTP server over loopback with real clients (curl, raw sockets, Beast parsers).
#include "service/http/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/http/json_page.h"
#include "service/pages/api_pages.h"
#include "service/pages/command_pages.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/case_name.h"

namespace flowkeeper {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Response = http::response<http::string_body>;

// A blocking loopback client whose reads give up after a few seconds, so a
// server fault fails the test instead of hanging it.
class Client {
 public:
  explicit Client(std::uint16_t port) : Socket(Context) {
    Socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    setsockopt(Socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void Send(std::string_view bytes) {
    asio::write(Socket, asio::buffer(bytes.data(), bytes.size()));
  }

  Response Read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    parser.skip(head);
    http::read(Socket, Buffer, parser);
    return parser.release();
  }

  Response Get(std::string_view target) {
    Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return Read();
  }

  // True when the server has closed its side (end of stream or reset).
  bool ServerClosed() {
    if (Buffer.size() > 0) return false;
    char byte;
    boost::system::error_code error;
    Socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

  tcp::socket& Raw() { return Socket; }

 private:
  asio::io_context Context;
  tcp::socket Socket;
  boost::beast::flat_buffer Buffer;
};

std::string TableText(int hosts, int seed) {
  std::string text = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
  for (int i = 0; i < hosts; ++i) {
    text += "192.168." + std::to_string(20 + i / 250) + "." + std::to_string(i % 250) + "," +
            std::to_string(i * seed % 9000) + "," + std::to_string(i * 7 + seed) + "," +
            std::to_string(i * 123457 + seed) + "," + std::to_string(i * 654321) + "<BR />\r";
  }
  return text;
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 100; ++i) source.AddSnapshot(TableText(200, i + 1));
  }

  void StartServer(ConnectionLimits limits = {}) {
    server = std::make_unique<HttpServer>(routes, limits);
    server->Start(0);
  }

  std::string PageText(std::string_view path) { return HandleCommandGet(path, routes).ToString(); }

  FakePageSource source;
  RouteTable routes = ServedPages(source);
  std::unique_ptr<HttpServer> server;
};

TEST_F(ServerTest, StartsOnFreePortAndStops) {
  HttpServer plain(routes);
  EXPECT_FALSE(plain.Active());
  plain.Start(0);
  EXPECT_TRUE(plain.Active());
  EXPECT_NE(plain.Port(), 0);
  Client client(plain.Port());
  EXPECT_EQ(client.Get("/historysize").body(), PageText("/historysize"));
  plain.Stop();
  EXPECT_FALSE(plain.Active());
  EXPECT_TRUE(client.ServerClosed());  // open connections close with the server
  plain.Start(0);                      // and it can listen again
  EXPECT_EQ(Client(plain.Port()).Get("/").body(), PageText("/"));
}

TEST_F(ServerTest, ASlowQueryHoldsUpNoOtherPageAndTheLaneTurnsAwayMoreThanItsLimit) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  // The table and history pages of the service, and a usage page that waits until it is released.
  routes = RouteTable();
  MountCommandPages(routes, "", source);
  MountApiPages(routes, "", source);
  routes.Add(
      "", "/api/usage",
      [&](const RouteRequest&) {
        std::unique_lock hold(lock);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
        return JsonPage(R"({"rows":[]})");
      },
      [](const RouteRequest&) { return true; });
  ConnectionLimits limits;
  limits.ExpensiveQueries = 1;
  StartServer(limits);
  Client slow(server->Port());
  slow.Send("GET /api/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Both HTTP threads still serve the other pages, and the cheap history tick, while the query waits.
  Client other(server->Port());
  for (const char* target : {"/", "/history", "/api/status", "/api/history?since=99", "/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(other.Get(target).result(), http::status::ok);
  }
  for (const char* target : {"/api/usage?by=month", "/api/history?since=0"}) {
    SCOPED_TRACE(target);
    const Response busy = other.Get(target);
    EXPECT_EQ(busy.result(), http::status::service_unavailable);
    EXPECT_EQ(busy[http::field::retry_after], "2");
    EXPECT_NE(busy.body().find("ask again in 2 seconds"), std::string::npos);
  }
  {
    std::lock_guard hold(lock);
    released = true;
  }
  changed.notify_all();
  EXPECT_EQ(slow.Read().body(), R"({"rows":[]})");
  // Once that answer is sent the lane lets the next one in (its place is freed just after the send).
  http::status next = http::status::service_unavailable;
  for (int attempt = 0; attempt < 500 && next == http::status::service_unavailable; ++attempt) {
    next = other.Get("/api/history?since=0").result();
    if (next == http::status::service_unavailable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(next, http::status::ok);
}

TEST_F(ServerTest, PortInUseThrowsSystemReason) {
  StartServer();
  HttpServer second(routes);
  try {
    second.Start(server->Port());
    FAIL() << "Start on a port in use did not throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "0.0.0.0: Address already in use");
  }
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(Client(server->Port()).Get("/").result(), http::status::ok);
}

// Runs curl with `arguments` and returns its standard output; headers go to `headers`.
std::string Curl(const std::string& arguments, std::string& headers) {
  const testsupport::TempDir dir("curl");
  const std::filesystem::path header_file = dir / "curl_headers.txt";
  const std::filesystem::path body_file = dir / "curl_body.bin";
  const std::string command = "curl -s --max-time 20 -D " + header_file.string() + " -o " +
                              body_file.string() + " " + arguments;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  headers = testsupport::ReadFile(header_file);
  return testsupport::ReadFile(body_file);
}

TEST_F(ServerTest, CurlReadsPagesPlainAndDeflated) {
  if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  StartServer();
  const std::string url = "http://127.0.0.1:" + std::to_string(server->Port());
  std::string headers;

  EXPECT_EQ(Curl("--compressed " + url + "/history", headers), PageText("/history"));
  EXPECT_NE(headers.find("Content-Encoding: deflate"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Vary: Accept-Encoding"), std::string::npos) << headers;

  EXPECT_EQ(Curl(url + "/history", headers), PageText("/history"));
  EXPECT_EQ(headers.find("Content-Encoding"), std::string::npos) << headers;

  EXPECT_EQ(Curl("-H 'Accept-Encoding: deflate;q=0' " + url + "/", headers), PageText("/"));
  EXPECT_EQ(headers.find("Content-Encoding"), std::string::npos) << headers;

  EXPECT_EQ(Curl("--compressed '" + url + "/average/4?x=1'", headers), PageText("/average/4"));
  EXPECT_NE(headers.find("HTTP/1.1 200 OK"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type: text/html"), std::string::npos) << headers;
}

TEST_F(ServerTest, AbsoluteFormTargetsAreServedAsTheirPath) {
  if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  StartServer();
  const std::string authority = "127.0.0.1:" + std::to_string(server->Port());
  std::string headers;
  EXPECT_EQ(Curl("--request-target http://" + authority + "/historysize http://" + authority + "/", headers),
            PageText("/historysize"));
  EXPECT_NE(headers.find("HTTP/1.1 200 OK"), std::string::npos) << headers;
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
  StartServer();
  Client client(server->Port());
  client.Send(
      "GET /historysize HTTP/1.1\r\nHost: a\r\n\r\n"
      "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST /nothing HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello"
      "GET /ip HTTP/1.1\r\nHost: a\r\n\r\n");
  const Response size = client.Read();
  EXPECT_EQ(size.body(), PageText("/historysize"));
  EXPECT_EQ(size[http::field::connection], "keep-alive");
  const Response head = client.Read(true);
  EXPECT_EQ(head[http::field::content_length], std::to_string(PageText("/").size()));
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(client.Read().body(), PageText("/nothing"));
  EXPECT_EQ(client.Read().body(), PageText("/ip"));
  EXPECT_EQ(client.Get("/").body(), PageText("/"));  // still open
}

struct CloseCase {
  const char* name;
  std::string request;
  http::status status;
};

// Cases print as their names in test output.
void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class ClosingTest : public ServerTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTest, AnswersThenCloses) {
  StartServer(ConnectionLimits{.HeaderLimit = 2048, .BodyLimit = 1024});
  Client client(server->Port());
  client.Send(GetParam().request);
  const Response answer = client.Read();
  EXPECT_EQ(answer.result(), GetParam().status);
  EXPECT_EQ(answer[http::field::connection], "close");
  EXPECT_EQ(answer[http::field::content_length], std::to_string(answer.body().size()));
  EXPECT_TRUE(client.ServerClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ClosingTest,
    testing::Values(
        CloseCase{"Http10WithoutHost", "GET / HTTP/1.0\r\n\r\n", http::status::ok},
        CloseCase{"Http10AskingKeepAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                  http::status::ok},
        CloseCase{"ConnectionCloseAnyCase",
                  "GET / HTTP/1.1\r\nHost: a\r\nConnection: ClOsE\r\n\r\n", http::status::ok},
        CloseCase{"OversizedHeaders",
                  "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(4000, 'x') + "\r\n\r\n",
                  http::status::request_header_fields_too_large},
        CloseCase{"OversizedRequestLine", "GET /" + std::string(4000, 'a') + " HTTP/1.1\r\n\r\n",
                  http::status::request_header_fields_too_large},
        CloseCase{"GarbageRequestLine", "HELLO THERE\r\n\r\n", http::status::bad_request},
        CloseCase{"PostBodyTooLarge", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n",
                  http::status::payload_too_large}),
    testsupport::CaseName());

TEST_F(ServerTest, UnknownMethodGets501AndKeepsConnection) {
  StartServer();
  Client client(server->Port());
  client.Send("DELETE /history HTTP/1.1\r\nHost: a\r\n\r\n");
  const Response answer = client.Read();
  EXPECT_EQ(answer.result(), http::status::not_implemented);
  EXPECT_EQ(answer[http::field::connection], "keep-alive");
  EXPECT_EQ(client.Get("/historysize").body(), PageText("/historysize"));
}

TEST_F(ServerTest, OddTargetsGetWellFormedNotFoundPage) {
  StartServer();
  Client client(server->Port());
  const Response nul = client.Get("/a%00b%zz%<x>?q=%00");
  EXPECT_EQ(nul.result(), http::status::ok);
  EXPECT_EQ(nul.body(), PageText(std::string("/a\0b%zz%<x>", 11)));
  EXPECT_EQ(client.Get("/average/%2D2").body(), PageText("/average/-2"));
}

TEST_F(ServerTest, ThrowingSourceGives500WithMessage) {
  source.Throws = true;
  StartServer();
  Client client(server->Port());
  const Response answer = client.Get("/average/2");
  EXPECT_EQ(answer.result(), http::status::internal_server_error);
  EXPECT_EQ(answer.body(), "Cannot render table");
  EXPECT_EQ(client.Get("/").body(), PageText("/"));
}

TEST_F(ServerTest, IdleConnectionClosedAfterLimit) {
  StartServer(ConnectionLimits{.IdleLimit = std::chrono::milliseconds(300)});
  Client silent(server->Port());
  Client after_answer(server->Port());
  EXPECT_EQ(after_answer.Get("/").result(), http::status::ok);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ServerClosed());
  EXPECT_TRUE(after_answer.ServerClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ServerTest, ManyIdleConnectionsDoNotBlockService) {
  StartServer();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<Client>(server->Port()));
  EXPECT_EQ(Client(server->Port()).Get("/historysize").body(), PageText("/historysize"));
  EXPECT_EQ(idle.front()->Get("/").body(), PageText("/"));
  EXPECT_EQ(idle.back()->Get("/").body(), PageText("/"));
}

TEST_F(ServerTest, SlowClientsHoldNoThread) {
  StartServer();
  constexpr std::string_view kRequest = "GET /historysize HTTP/1.1\r\n\r\n";
  std::atomic<int> slow_done{0};
  std::vector<std::thread> slow;
  std::vector<std::string> slow_bodies(3);
  for (int i = 0; i < 3; ++i) {  // more slow clients than the server has threads
    slow.emplace_back([&, i] {
      Client client(server->Port());
      for (char c : kRequest) {
        client.Send(std::string_view(&c, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      slow_bodies[static_cast<size_t>(i)] = client.Read().body();
      ++slow_done;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client fast(server->Port());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fast.Get("/").body(), PageText("/"));
  EXPECT_EQ(slow_done.load(), 0) << "fast requests waited for the slow clients";
  for (std::thread& thread : slow) thread.join();
  for (const std::string& body : slow_bodies) EXPECT_EQ(body, PageText("/historysize"));
}

TEST_F(ServerTest, ClientLeavingMidAnswerDoesNotHurt) {
  StartServer();
  for (int i = 0; i < 20; ++i) {
    Client leaving(server->Port());
    leaving.Send("GET /history HTTP/1.1\r\nHost: a\r\n\r\n");
    char some[100];
    asio::read(leaving.Raw(), asio::buffer(some));
    leaving.Raw().close();  // with most of the answer unread
  }
  EXPECT_EQ(Client(server->Port()).Get("/history").body(), PageText("/history"));
}

}  // namespace
}  // namespace flowkeeper
