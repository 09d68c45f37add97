// The HTTP server against hostile clients: endless framing, slow heads, too many connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/http/accept_encoding.h"
#include "service/http/http_server.h"
#include "service/http/route_table.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/support/raw_client.h"

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;
using testsupport::ConnectLoopback;

// The status code of the first answer in `answer`, 0 when there is none.
int StatusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// True when the server closes `fd` within `limit`, reading (and dropping) what comes before.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  timeval wait{.tv_sec = 0, .tv_usec = 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// Sends a GET of `target` on `fd` and returns the whole first answer's text (head and body).
std::string GetOn(int fd, const std::string& target) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  timeval wait{.tv_sec = 5, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  char buffer[4096];
  while (true) {
    const std::size_t end = answer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t length_at = answer.find("Content-Length: ");
      if (length_at != std::string::npos && answer.size() >= end + 4 + std::stoul(answer.substr(length_at + 16))) {
        return answer;
      }
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

// GetOn over a new connection of its own.
std::string FreshGet(int port, const std::string& target) {
  const int fd = ConnectLoopback(port);
  std::string answer = GetOn(fd, target);
  ::close(fd);
  return answer;
}

class HostileClientTest : public testing::Test {
 protected:
  void StartServer(ConnectionLimits limits = {}) {
    source.AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r");
    server = std::make_unique<HttpServer>(routes, limits);
    server->Start(0);
  }
  std::string Body(std::string_view path) { return HandleCommandGet(path, routes).ToString(); }

  FakePageSource source;
  RouteTable routes = ServedPages(source);
  std::unique_ptr<HttpServer> server;
};

struct FloodCase {
  const char* name;
  std::string start;   // sent once
  std::string filler;  // then repeated while the server reads
  int status;          // the answer expected before the close
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class FloodTest : public HostileClientTest, public testing::WithParamInterface<FloodCase> {};

const std::string kChunkedPost = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// Each flood offers 64 MB; the server must answer and close after reading a
// small bounded part of it, not keep buffering.
TEST_P(FloodTest, AnsweredAndClosedLongBeforeTheEnd) {
  StartServer();
  constexpr std::size_t kOffered = 64 << 20;
  const testsupport::FloodResult result =
      testsupport::Flood(server->Port(), GetParam().start, GetParam().filler, kOffered, 10s);
  EXPECT_EQ(StatusOf(result.Answer), GetParam().status) << result.Answer.substr(0, 200);
  EXPECT_NE(result.Answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(result.ServerClosed);
  EXPECT_LT(result.BytesSent, kOffered);
  EXPECT_TRUE(FreshGet(server->Port(), "/").ends_with(Body("/")));  // the server goes on serving
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodTest,
    testing::Values(
        FloodCase{"EndlessChunkExtension", kChunkedPost + "1;", std::string(4096, 'e'), 413},
        FloodCase{"EndlessTrailers", kChunkedPost + "1\r\nx\r\n0\r\n", "X-Trailer: 0123456789abcdef\r\n", 413},
        FloodCase{"ChunkFramingBeyondTheBody", kChunkedPost, "1;" + std::string(1000, 'e') + "\r\nx\r\n", 413},
        FloodCase{"EndlessHeaderLine", "GET / HTTP/1.1\r\nX-Long: ", std::string(4096, 'h'), 431},
        FloodCase{"EndlessHeaderLines", "GET / HTTP/1.1\r\n", "X-Many: 0123456789abcdef\r\n", 431}),
    [](const testing::TestParamInfo<FloodCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(HostileClientTest, ARequestOnceBegunMustArriveWithinTheRequestLimit) {
  StartServer(ConnectionLimits{.IdleLimit = 60s, .RequestLimit = 500ms});
  const int slow = ConnectLoopback(server->Port());
  const int idle = ConnectLoopback(server->Port());
  const auto start = std::chrono::steady_clock::now();
  // One byte every 100 ms would keep the head coming for far longer than the limit.
  const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 's');
  bool cut = false;
  for (char c : head) {
    if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cut || ClosedWithin(slow, 5s)) << "a slow head held its connection";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // A connection that has sent nothing waits for the idle limit, not the request limit.
  EXPECT_EQ(StatusOf(GetOn(idle, "/")), 200);
  ::close(slow);
  ::close(idle);
}

TEST_F(HostileClientTest, AtTheCeilingTheLeastRecentlyActiveConnectionsAreShed) {
  StartServer(ConnectionLimits{.MaxConnections = 8});
  EXPECT_EQ(server->ConnectionCeiling(), 8u);
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(ConnectLoopback(server->Port()));
    std::this_thread::sleep_for(5ms);  // an order the server sees too
  }
  const int fresh = ConnectLoopback(server->Port());
  const std::string answer = GetOn(fresh, "/");
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_TRUE(answer.ends_with(Body("/")));
  EXPECT_LE(server->Connections(), 8u);
  EXPECT_TRUE(ClosedWithin(held.front(), 5s)) << "the oldest idle connection was kept";
  EXPECT_EQ(StatusOf(GetOn(held.back(), "/historysize")), 200) << "a recent connection was shed";
  for (int fd : held) ::close(fd);
  ::close(fresh);
}

// A value that ends exactly where its buffer ends, differing from the
// expected word only in letter case at its last byte, is where a comparison
// that reads one byte ahead goes out of bounds (seen under AddressSanitizer).
TEST(AcceptEncodingBoundsTest, ValuesEndingAtTheirBufferAreReadWithinIt) {
  struct Case {
    const char* value;
    bool accepted;
  };
  for (const Case& c : {Case{"deflatE", true}, Case{"DEFLATE", true}, Case{"gzip, DeflatE", true},
                        Case{"deflate;Q=0", false}, Case{"*;Q=0", false}}) {
    SCOPED_TRACE(c.value);
    const std::size_t size = std::strlen(c.value);
    const auto exact = std::make_unique<char[]>(size);
    std::memcpy(exact.get(), c.value, size);
    EXPECT_EQ(AcceptsDeflate(std::string_view(exact.get(), size)), c.accepted);
  }
}

}  // namespace
}  // namespace flowkeeper
