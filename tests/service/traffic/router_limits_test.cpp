// The router client against a router whose answer never ends, and with no memory to hold it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/traffic/router_fetch.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_client.h"

namespace flowkeeper {
namespace {

using testing::HasSubstr;

// The router simulator on a free loopback port; its accounting page's URL.
class Router {
 public:
  explicit Router(std::vector<std::string> options)
      : Process(testsupport::ProgramDir() / "routersim", WithPort(std::move(options))),
        Port(testsupport::ReadListeningPort(Process)) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/accounting/ip.cgi"; }

 private:
  static std::vector<std::string> WithPort(std::vector<std::string> options) {
    options.insert(options.begin(), {"--port", "0"});
    return options;
  }
  testsupport::ChildProcess Process;
  int Port;
};

std::string GetError(CurlRouterFetch& fetch, const std::string& url) {
  try {
    fetch.Get(url, "", "");
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(RouterLimitsTest, AnEndlessAnswerIsCutAtTheLimitAndTheNextPollWorks) {
  Router endless({"--fault", "endless"});
  Router healthy({"--step-ms", "1000"});
  CurlRouterFetch fetch;
  for (int poll = 0; poll < 2; ++poll) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(GetError(fetch, endless.Url()), HasSubstr("The router's answer is larger than 32 MiB"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(CurlRouterFetch::kTotalTimeoutMs)) << "the poll outlasted its limit";
    EXPECT_FALSE(fetch.HandleKept());
    EXPECT_THAT(fetch.Get(healthy.Url(), "", ""), HasSubstr("192.168."));
  }
}

// Running out of memory while the answer grows fails that poll with a
// sentence; the client is whole for the next one. Runs in a child process
// whose address space is limited to just above what it uses.
TEST(RouterLimitsTest, RunningOutOfMemoryFailsOnePollNotTheClient) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  Router endless({"--fault", "endless"});
  Router healthy({"--step-ms", "1000"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CurlRouterFetch fetch;
    fetch.Get(healthy.Url(), "", "");  // libcurl's own start-up allocations happen before the limit
    const std::size_t used = testsupport::ProcessMemory(::getpid(), "VmSize");
    const rlimit space{used + (24 << 20), used + (24 << 20)};
    ::setrlimit(RLIMIT_AS, &space);
    int code = 0;
    try {
      const std::string error = GetError(fetch, endless.Url());
      if (error.find("memory") == std::string::npos) code = 1;
      if (fetch.Get(healthy.Url(), "", "").find("192.168.") == std::string::npos) code = 2;
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the client died of the shortage (status " << status << ")";
  EXPECT_NE(WEXITSTATUS(status), 1) << "the failed poll did not say it ran out of memory";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the poll after the shortage failed";
  EXPECT_NE(WEXITSTATUS(status), 3) << "an exception other than the poll's error escaped";
}

}  // namespace
}  // namespace flowkeeper
