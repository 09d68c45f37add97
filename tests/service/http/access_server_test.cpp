// The server over loopback with access rules: listen addresses, the allow list, the Host check and Basic logins.
#include "service/http/http_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/service/http/password_hash.h"

namespace flowkeeper {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Response = http::response<http::string_body>;

// "admin:right horse" and "admin:wrong horse" in Basic form.
constexpr const char* kRightLogin = "Basic YWRtaW46cmlnaHQgaG9yc2U=";
constexpr const char* kWrongLogin = "Basic YWRtaW46d3JvbmcgaG9yc2U=";

// One request from the local address `from` to `to`:`port`; nothing when
// the connection cannot be made. Reads give up after a few seconds.
std::optional<Response> Ask(const std::string& from, const std::string& to, std::uint16_t port,
                            const std::string& request) {
  asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code error;
  socket.open(tcp::v4(), error);
  if (!error) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), error);
  if (!error) socket.connect(tcp::endpoint(asio::ip::make_address(to), port), error);
  if (error) return std::nullopt;
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  asio::write(socket, asio::buffer(request));
  boost::beast::flat_buffer buffer;
  Response response;
  http::read(socket, buffer, response);
  return response;
}

std::string Get(std::string_view target, std::string_view host, std::string_view authorization = "") {
  std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n";
  if (!host.empty()) request += "Host: " + std::string(host) + "\r\n";
  if (!authorization.empty()) request += "Authorization: " + std::string(authorization) + "\r\n";
  return request + "\r\n";
}

class AccessServerTest : public testing::Test {
 protected:
  void Start(AccessRules rules) {
    server = std::make_unique<HttpServer>(routes);
    server->Start(0, std::move(rules));
  }
  std::optional<Response> AskFrom(const std::string& from, const std::string& request) {
    return Ask(from, "127.0.0.1", server->Port(), request);
  }

  FakePageSource source;
  RouteTable routes = ServedPages(source);
  std::unique_ptr<HttpServer> server;
};

TEST_F(AccessServerTest, ListensOnlyOnTheAddressesItIsGiven) {
  AccessRules rules;
  rules.ListenAddresses = {asio::ip::make_address("127.0.0.1")};
  Start(rules);
  EXPECT_EQ(Ask("127.0.0.1", "127.0.0.1", server->Port(), Get("/", "127.0.0.1"))->result(), http::status::ok);
  EXPECT_FALSE(Ask("127.0.0.2", "127.0.0.2", server->Port(), Get("/", "127.0.0.2")).has_value());
  server->Stop();
  rules.ListenAddresses = {asio::ip::make_address("127.0.0.2"), asio::ip::make_address("::1")};
  Start(rules);
  EXPECT_EQ(Ask("127.0.0.2", "127.0.0.2", server->Port(), Get("/", "127.0.0.2"))->result(), http::status::ok);
  EXPECT_FALSE(Ask("127.0.0.1", "127.0.0.1", server->Port(), Get("/", "127.0.0.1")).has_value());
}

TEST_F(AccessServerTest, AtTheCeilingEveryAddressGoesOnAccepting) {
  server = std::make_unique<HttpServer>(routes, ConnectionLimits{.MaxConnections = 4});
  AccessRules rules;
  rules.ListenAddresses = {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("127.0.0.2")};
  server->Start(0, rules);
  asio::io_context context;
  std::vector<tcp::socket> held;
  for (int i = 0; i < 12; ++i) {
    held.emplace_back(context);
    held.back().connect(tcp::endpoint(asio::ip::make_address(i % 2 == 0 ? "127.0.0.1" : "127.0.0.2"), server->Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Every held connection was accepted in the end, whichever address it came to: all but the
  // ceiling's worth were shed, so both accept loops paused at the ceiling and were resumed.
  const auto shed = [&held] {
    return std::count_if(held.begin(), held.end(), [](tcp::socket& socket) {
      pollfd ready{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
      char byte = 0;
      return ::poll(&ready, 1, 0) == 1 && ::recv(socket.native_handle(), &byte, 1, MSG_PEEK) <= 0;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shed() < 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(shed(), 8);
  for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(address);
    const std::optional<Response> response = Ask(address, address, server->Port(), Get("/", address));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result(), http::status::ok);
  }
  EXPECT_LE(server->Connections(), 4u);
}

TEST_F(AccessServerTest, AnswersTheAllowedNetworksAndRefusesOthersWith403) {
  AccessRules rules;
  rules.Allow = AllowList({NetworkPrefix::Parse("127.0.0.2/32")});
  Start(rules);
  const std::optional<Response> allowed = AskFrom("127.0.0.2", Get("/", "127.0.0.1"));
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->result(), http::status::ok);
  const std::optional<Response> refused = AskFrom("127.0.0.1", Get("/", "127.0.0.1"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->result(), http::status::forbidden);
  EXPECT_EQ(refused->body(), "Forbidden: this service answers only the networks listed in its setting AllowFrom\n");
  EXPECT_EQ(server->Refusals().RefusedAddresses.load(), 1u);
  // The refusal comes before the request is read: even a request that is no HTTP gets it.
  const std::optional<Response> garbage = AskFrom("127.0.0.1", "\x16\x03\x01 not http at all\r\n\r\n");
  ASSERT_TRUE(garbage.has_value());
  EXPECT_EQ(garbage->result(), http::status::forbidden);
}

TEST_F(AccessServerTest, AnswersOnlyHostsItKnows) {
  AccessRules rules;
  rules.CheckHost = true;
  rules.ServerNames = {"monitor.office.lan"};
  Start(rules);
  const std::string port = std::to_string(server->Port());
  struct Case {
    std::string Host;
    http::status Status;
  };
  const Case cases[] = {{"127.0.0.1:" + port, http::status::ok},
                        {"localhost:" + port, http::status::ok},
                        {"monitor.office.lan:" + port, http::status::ok},
                        {"", http::status::ok},
                        {"rebound.attacker.example:" + port, http::status::misdirected_request}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    const std::optional<Response> response = AskFrom("127.0.0.1", Get("/api/status", c.Host));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result(), c.Status);
  }
  EXPECT_EQ(server->Refusals().WrongHosts.load(), 1u);
}

class LoginServerTest : public AccessServerTest {
 protected:
  void SetUp() override {
    AccessRules rules;
    rules.Users = std::make_shared<const WebUsers>(
        WebUsers::Parse("admin:" + testsupport::MkpasswdHash("yescrypt", "right horse")));
    rules.PublicPaths = {"/metrics"};
    Start(rules);
  }
};

TEST_F(LoginServerTest, AsksForAPasswordAndAnswersTheRightOne) {
  struct Case {
    const char* Name;
    const char* Target;
    const char* Authorization;
    http::status Status;
  };
  const Case cases[] = {
      {"none", "/", "", http::status::unauthorized},
      {"wrong", "/", kWrongLogin, http::status::unauthorized},
      {"other_scheme", "/", "Bearer abc", http::status::unauthorized},
      {"right", "/", kRightLogin, http::status::ok},
      {"right_again_from_the_cache", "/history", kRightLogin, http::status::ok},
      {"public_path", "/metrics", "", http::status::ok},
      {"public_path_with_query", "/metrics?x=1", "", http::status::ok},
      {"not_public", "/api/hosts", "", http::status::unauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::optional<Response> response = AskFrom("127.0.0.3", Get(c.Target, "127.0.0.1", c.Authorization));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result(), c.Status);
    if (c.Status == http::status::unauthorized) {
      EXPECT_EQ((*response)[http::field::www_authenticate], "Basic realm=\"Flowkeeper\", charset=\"UTF-8\"");
    }
  }
  EXPECT_EQ(server->Refusals().FailedLogins.load(), 2u);
  EXPECT_EQ(server->Refusals().MissingLogins.load(), 2u);
}

TEST_F(LoginServerTest, FailedLoginsSlowTheirAddressDownAndNoOtherOne) {
  ASSERT_EQ(AskFrom("127.0.0.4", Get("/", "127.0.0.1", kWrongLogin))->result(), http::status::unauthorized);
  ASSERT_EQ(AskFrom("127.0.0.4", Get("/", "127.0.0.1", kWrongLogin))->result(), http::status::unauthorized);
  // Two failures: the next attempt from there waits a second before its hash.
  std::thread attacker([this] {
    EXPECT_EQ(AskFrom("127.0.0.4", Get("/", "127.0.0.1", kRightLogin))->result(), http::status::ok);
  });
  const auto started = std::chrono::steady_clock::now();
  // The same credentials in another header: not the attacker's verified one from the cache.
  EXPECT_EQ(AskFrom("127.0.0.5", Get("/", "127.0.0.1", "basic YWRtaW46cmlnaHQgaG9yc2U="))->result(),
            http::status::ok);
  EXPECT_EQ(AskFrom("127.0.0.5", Get("/history", "127.0.0.1", kWrongLogin))->result(), http::status::unauthorized);
  const auto neighbour_took = std::chrono::steady_clock::now() - started;
  attacker.join();
  const auto attacker_took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(attacker_took, std::chrono::milliseconds(900));
  EXPECT_LT(neighbour_took, attacker_took);
}

}  // namespace
}  // namespace flowkeeper
