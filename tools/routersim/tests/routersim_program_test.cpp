// Tests of the routersim program over loopback: reads, totals file, credentials, faults, command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/fields.h"
#include "tools/routersim/networks.h"

namespace flowkeeper::routersim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Totals = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

std::string ProgramPath() {
  const char* bin = std::getenv("FLOWKEEPER_BIN");
  return std::string(bin ? bin : "bin") + "/routersim";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path TempFile(const std::string& name) {
  return std::filesystem::path(testing::TempDir()) / ("routersim_" + std::to_string(getpid()) + "_" + name);
}

// Starts routersim with `arguments`, standard output to a pipe and standard error to `error_file`.
pid_t Spawn(const std::vector<std::string>& arguments, int& stdout_fd, const std::filesystem::path& error_file) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string program = ProgramPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    close(fds[0]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  stdout_fd = fds[0];
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads from `fd` until end of file (or the first line); gives up after 10 s without data.
std::string ReadOutput(int fd, bool first_line_only) {
  std::string text;
  char c = 0;
  pollfd waiting{fd, POLLIN, 0};
  while (poll(&waiting, 1, 10000) > 0 && read(fd, &c, 1) == 1) {
    text += c;
    if (first_line_only && c == '\n') break;
  }
  return text;
}

// A running routersim on 127.0.0.1, stopped with SIGTERM at the end of the test.
class Sim {
 public:
  explicit Sim(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", "0"});
    Pid = Spawn(arguments, StdoutFd, TempFile("stderr.txt"));
    const std::string line = ReadOutput(StdoutFd, true);
    constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
    EXPECT_TRUE(line.starts_with(kPrefix)) << line;
    if (line.starts_with(kPrefix)) Port = static_cast<std::uint16_t>(std::stoi(line.substr(kPrefix.size())));
  }
  ~Sim() {
    if (Pid > 0) Stop();
    close(StdoutFd);
  }
  int Stop() {
    kill(Pid, SIGTERM);
    const int code = WaitExit(Pid);
    Pid = -1;
    return code;
  }
  std::uint16_t Port = 0;

 private:
  pid_t Pid = -1;
  int StdoutFd = -1;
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
    reply.Status = response.result_int();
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
  const std::filesystem::path totals_file = TempFile("totals.txt");
  Sim sim({"--hosts", "300", "--totals-file", totals_file.string()});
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
  const std::filesystem::path totals_file = TempFile("malformed_totals.txt");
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
  const std::filesystem::path totals_file = TempFile("truncate_totals.txt");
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
  const std::filesystem::path error_file = TempFile("run_stderr.txt");
  int stdout_fd = -1;
  const pid_t pid = Spawn(arguments, stdout_fd, error_file);
  Finished run;
  run.Out = ReadOutput(stdout_fd, false);
  close(stdout_fd);
  run.ExitCode = WaitExit(pid);
  run.Err = ReadFile(error_file);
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
