// flowkeeper as a program under hostile clients and a hostile router: its memory and descriptors stay bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/service_process.h"
#include "tests/support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ProcessMemory;
using testsupport::ServiceProcess;

constexpr std::size_t kMiB = 1 << 20;
// What one hostile client or router may add to the service's resident memory.
constexpr std::size_t kGrowthCeiling = 48 * kMiB;
// The whole service, in a build without sanitizers (they add their own
// shadow memory and quarantine).
constexpr std::size_t kWholeCeiling = 100 * kMiB;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory against the ceilings, with the figures in the output.
void ExpectBoundedPeak(pid_t pid, std::size_t before, const char* what) {
  const std::size_t peak = ProcessMemory(pid, "VmHWM");
  std::cout << what << ": VmRSS before " << before / kMiB << " MiB, VmHWM after " << peak / kMiB << " MiB\n";
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, before + kGrowthCeiling) << what;
  if (!kSanitized) {
    EXPECT_LT(peak, kWholeCeiling) << what;
  }
}

int StatusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

const std::string kChunkedPost = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(HostileProgramTest, RequestFloodsAreCutOffWithBoundedMemory) {
  ServiceProcess service;
  service.Start();
  const pid_t pid = service.Service().Pid();
  const std::size_t before = ProcessMemory(pid, "VmRSS");
  struct Flood {
    const char* name;
    std::string start;
    std::string filler;
  };
  const Flood floods[] = {
      {"chunk extension", kChunkedPost + "1;", std::string(64 * 1024, 'e')},
      {"trailer lines", kChunkedPost + "1\r\nx\r\n0\r\n", "X-Trailer: 0123456789abcdef0123456789abcdef\r\n"},
      {"header line", "GET / HTTP/1.1\r\nX-Long: ", std::string(64 * 1024, 'h')},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    const auto result = testsupport::Flood(service.Port(), flood.start, flood.filler, 256 * kMiB, 20s);
    EXPECT_TRUE(StatusOf(result.Answer) == 413 || StatusOf(result.Answer) == 431) << result.Answer.substr(0, 100);
    EXPECT_TRUE(result.ServerClosed);
    ExpectBoundedPeak(pid, before, flood.name);
  }
}

TEST(HostileProgramTest, AnEndlessRouterAnswerFailsThePollAndTheNextPollWorks) {
  if (kSanitized) {
    // AddressSanitizer keeps freed blocks resident in its quarantine (256 MB),
    // which would count each poll's discarded answer again; without it the
    // figure is the service's own.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string with_options = std::string(options ? options : "") + ":quarantine_size_mb=0";
    ::setenv("ASAN_OPTIONS", with_options.c_str(), 1);
  }
  ServiceProcess service;
  service.StartRouter({"--fault", "endless"});
  const int router_port = service.RouterPort();
  service.Start();
  const pid_t pid = service.Service().Pid();
  const std::size_t before = ProcessMemory(pid, "VmRSS");
  ASSERT_TRUE(service.WaitForLog("Error: Cannot get traffic: The router's answer is larger than 32 MiB", 3))
      << service.Log();
  ExpectBoundedPeak(pid, before, "endless router answer");

  // The same address now answers as a router does: the polls succeed again.
  service.StopRouter();
  service.StartRouter({"--step-ms", "1000"}, router_port);
  const int errors = testsupport::Count(service.Log(), "Cannot get traffic");
  std::this_thread::sleep_for(3500ms);
  const std::string log = service.Log();
  EXPECT_LE(testsupport::Count(log, "Cannot get traffic"), errors + 1) << log;  // one poll may straddle the switch
  const auto page = testsupport::Flood(service.Port(), "GET /historysize HTTP/1.1\r\nConnection: close\r\n\r\n", "", 0, 5s);
  EXPECT_EQ(StatusOf(page.Answer), 200);
  EXPECT_EQ(page.Answer.find("</head>\r0\r"), std::string::npos) << "no successful poll since the switch: " << page.Answer;
}

TEST(HostileProgramTest, AThousandHeldConnectionsLeaveRoomForClientsLogAndSaves) {
  testsupport::RaiseOwnFileLimit();
  ServiceProcess service;
  service.StartRouter({"--step-ms", "1000"});
  // A soft and hard limit of 256 descriptors, as a tight unit file might give.
  service.Start({"/usr/bin/prlimit", "--nofile=256:256", "--"});
  const pid_t pid = service.Service().Pid();
  const std::size_t before = ProcessMemory(pid, "VmRSS");

  std::vector<int> held;
  for (int i = 0; i < 1000; ++i) held.push_back(testsupport::ConnectLoopback(service.Port()));
  const auto start = std::chrono::steady_clock::now();
  const auto answer = testsupport::Flood(service.Port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "", 0, 10s);
  const auto waited = std::chrono::steady_clock::now() - start;
  std::cout << "\"/\" answered in " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
            << " ms beside 1000 held connections\n";
  EXPECT_EQ(StatusOf(answer.Answer), 200);
  EXPECT_LT(waited, 2s);

  std::this_thread::sleep_for(2s);  // polls and log lines go on meanwhile
  ExpectBoundedPeak(pid, before, "1000 held connections");
  service.Service().Signal(SIGTERM);  // the final save needs descriptors too
  EXPECT_EQ(service.Service().Wait(20s), 0);
  for (int fd : held) ::close(fd);
  const std::string log = service.Log();
  EXPECT_NE(log.find("Info: Service stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot get traffic"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(service.Home() / "traffic.txt"));
}

}  // namespace
