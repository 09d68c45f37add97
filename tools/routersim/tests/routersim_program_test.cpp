// Tests of the routersim program over loopback: reads, totals file, credentials, faults, command line.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/fields.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/routersim/networks.h"

namespace flowkeeper::routersim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using Totals = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

std::filesystem::path ProgramPath() { return testsupport::ProgramDir() / "routersim"; }

std::vector<std::string> WithAnyPort(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--port", "0"});
  return arguments;
}

// A running routersim on 127.0.0.1, killed at the end of the test unless stopped before.
class Sim {
 public:
  explicit Sim(std::vector<std::string> arguments) : Process(ProgramPath(), WithAnyPort(std::move(arguments))) {
    Port = static_cast<std::uint16_t>(testsupport::ReadListeningPort(Process));
  }
  // Stops it with SIGTERM; its exit code, or -1 when it does not end in time.
  int Stop() {
    Process.Signal(SIGTERM);
    return Process.Wait().value_or(-1);
  }
  std::uint16_t Port = 0;

 private:
  ChildProcess Process;
};

struct Reply {
  beast::error_code Error;
  int Status = 0;
  std::string Body;
  std::string Connection;
  std::string WwwAuthenticate;
};

// A keep-alive HTTP/1.1 client with a time limit on each exchange.
class Client {
 public:
  explicit Client(std::uint16_t port) : Stream(Context) {
    Stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  Reply Get(const std::string& target, const std::string& authorization = "",
            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    Reply reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // Asynchronous calls, because the stream's time limit applies only to them.
    Stream.expires_after(limit);
    http::async_write(Stream, request, [&](beast::error_code error, std::size_t) {
      reply.Error = error;
      if (!error) http::async_read(Stream, Buffer, parser, [&](beast::error_code e, std::size_t) { reply.Error = e; });
    });
    Context.restart();
    Context.run();
    if (reply.Error) return reply;
    const auto& response = parser.get();
    reply.Status = static_cast<int>(response.result_int());
    reply.Body = response.body();
    reply.Connection = std::string(response[http::field::connection]);
    reply.WwwAuthenticate = std::string(response[http::field::www_authenticate]);
    return reply;
  }

 private:
  asio::io_context Context;
  beast::tcp_stream Stream;
  beast::flat_buffer Buffer;
};

// Adds the monitored side of every integer row to `totals`; returns the number of rows that are not integers.
int AddRows(const std::string& body, Totals& totals) {
  const std::vector<Network> networks = ParseNetworks("192.168.20.0/255.255.252.0");
  int bad_rows = 0;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string bytes_text(common::ExtractField(line, ' ', 2));
    if (bytes_text.find_first_not_of("0123456789") != std::string::npos) {
      ++bad_rows;
      continue;
    }
    const std::int64_t bytes = std::stoll(bytes_text);
    const std::string source(common::ExtractField(line, ' ', 0));
    const std::string destination(common::ExtractField(line, ' ', 1));
    const bool source_in = AnyContains(networks, ParseAddress(source));
    const bool destination_in = AnyContains(networks, ParseAddress(destination));
    if (source_in && !destination_in) totals[source].first += bytes;
    if (destination_in && !source_in) totals[destination].second += bytes;
  }
  return bad_rows;
}

Totals ReadTotals(const std::filesystem::path& path) {
  Totals totals;
  std::istringstream lines(ReadFile(path));
  std::string address;
  std::int64_t sent = 0, received = 0;
  while (lines >> address >> sent >> received) totals[address] = {sent, received};
  return totals;
}

constexpr const char* kEmptyCredentials = "Basic Og==";  // ":" as a router-mode poller sends it

TEST(RoutersimProgram, ServedRowsAddUpToTheTotalsFile) {
  const TempDir dir("routersim-program");
  const std::filesystem::path totals_file = dir / "totals.txt";
  // A fixed step: reads that come within the same millisecond still carry traffic.
  Sim sim({"--hosts", "300", "--step-ms", "1000", "--totals-file", totals_file.string()});
  Client client(sim.Port);
  Totals expected;
  for (int read = 0; read < 6; ++read) {
    const Reply reply = client.Get(read % 2 ? "/accounting/ip.cgi" : "/api/traffic/data", kEmptyCredentials);
    ASSERT_FALSE(reply.Error) << reply.Error.message();
    ASSERT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Connection, "close") << "keep-alive is honoured";
    EXPECT_EQ(AddRows(reply.Body, expected), 0);
  }
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(ReadTotals(totals_file), expected);
}

TEST(RoutersimProgram, ApiPathNeedsTheConfiguredCredentials) {
  Sim sim({"--user", "admin", "--password", "secret"});
  Client client(sim.Port);
  struct Case {
    const char* Name;
    const char* Target;
    const char* Authorization;
    int Status;
  };
  const Case cases[] = {
      {"api without credentials", "/api/traffic/data", "", 401},
      {"api with a wrong password", "/api/traffic/data", "Basic YWRtaW46d3Jvbmc=", 401},
      {"api with admin:secret", "/api/traffic/data", "Basic YWRtaW46c2VjcmV0", 200},
      {"accounting without credentials", "/accounting/ip.cgi", "", 200},
      {"accounting with other credentials", "/accounting/ip.cgi", kEmptyCredentials, 200},
      {"unknown path", "/ip", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Reply reply = client.Get(c.Target, c.Authorization);
    ASSERT_FALSE(reply.Error) << reply.Error.message();
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.WwwAuthenticate.empty(), c.Status != 401);
  }
}

TEST(RoutersimProgram, FaultUnauthorizedRefusesEveryRequest) {
  Sim sim({"--fault", "unauthorized"});
  const Reply reply = Client(sim.Port).Get("/accounting/ip.cgi", kEmptyCredentials);
  ASSERT_FALSE(reply.Error) << reply.Error.message();
  EXPECT_EQ(reply.Status, 401);
  EXPECT_EQ(reply.WwwAuthenticate, "Basic realm=\"routersim\"");
}

TEST(RoutersimProgram, FaultCloseAnswersNothing) {
  Sim sim({"--fault", "close"});
  const Reply reply = Client(sim.Port).Get("/accounting/ip.cgi");
  EXPECT_TRUE(reply.Error);
  EXPECT_EQ(reply.Status, 0);
}

TEST(RoutersimProgram, FaultStallKeepsTheConnectionWithoutAnswer) {
  Sim sim({"--fault", "stall"});
  const Reply reply = Client(sim.Port).Get("/accounting/ip.cgi", "", std::chrono::milliseconds(800));
  EXPECT_EQ(reply.Error, beast::error::timeout) << reply.Error.message();
}

TEST(RoutersimProgram, FaultMalformedSendsOneBadRowThatIsNotCounted) {
  const TempDir dir("routersim-program");
  const std::filesystem::path totals_file = dir / "malformed_totals.txt";
  Sim sim({"--fault", "malformed", "--totals-file", totals_file.string()});
  Client client(sim.Port);
  Totals expected;
  for (int read = 0; read < 3; ++read) {
    const Reply reply = client.Get("/accounting/ip.cgi");
    ASSERT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Body.find(" 12x4 "), std::string::npos);
    EXPECT_EQ(AddRows(reply.Body, expected), 1);
  }
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(ReadTotals(totals_file), expected);
}

TEST(RoutersimProgram, FaultTruncateSendsLessThanItDeclaresAndCountsNothing) {
  const TempDir dir("routersim-program");
  const std::filesystem::path totals_file = dir / "truncate_totals.txt";
  Sim sim({"--fault", "truncate", "--totals-file", totals_file.string()});
  const Reply reply = Client(sim.Port).Get("/accounting/ip.cgi");
  EXPECT_EQ(reply.Error, http::error::partial_message) << reply.Error.message();
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(ReadFile(totals_file), "");
}

TEST(RoutersimProgram, ConnectionCloseClosesAfterEachAnswer) {
  Sim sim({"--connection-close"});
  Client client(sim.Port);
  const Reply first = client.Get("/accounting/ip.cgi");
  ASSERT_FALSE(first.Error) << first.Error.message();
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.Connection, "close");
  EXPECT_TRUE(client.Get("/accounting/ip.cgi").Error) << "the connection was closed";
  EXPECT_EQ(Client(sim.Port).Get("/accounting/ip.cgi").Status, 200);
}

struct Finished {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

Finished RunToEnd(const std::vector<std::string>& arguments) {
  const TempDir dir("routersim-run");
  ChildProcess process(ProgramPath(), arguments, dir / "stderr.txt");
  Finished run;
  run.Out = process.ReadAll();
  run.ExitCode = process.Wait().value_or(-1);
  run.Err = ReadFile(dir / "stderr.txt");
  return run;
}

TEST(RoutersimProgram, CommandLineHelpAndErrors) {
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Out;
    const char* Err;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "Usage: routersim [options]", ""},
      {"unknown option", {"--verbose"}, 2, "", "routersim: unknown option '--verbose'\nTry 'routersim --help'.\n"},
      {"bad host count", {"--hosts", "many"}, 2, "", "option --hosts needs a whole number"},
      {"unknown fault", {"--fault", "boom"}, 2, "", "unknown fault 'boom'"},
      {"totals file in a missing folder", {"--port", "0", "--totals-file", "/nonexistent/dir/t.txt"}, 1, "",
       "cannot create totals file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Finished run = RunToEnd(c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_NE(run.Out.find(c.Out), std::string::npos) << run.Out;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
  }
}

TEST(RoutersimProgram, PortInUseFailsTheStart) {
  Sim sim({});
  const Finished run = RunToEnd({"--port", std::to_string(sim.Port)});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("routersim: "), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "");
}

}  // namespace
}  // namespace flowkeeper::routersim
