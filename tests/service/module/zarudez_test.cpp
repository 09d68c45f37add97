// The service module: start-up lines, failed starts, the stop's save and the clearing schedules.
#include "service/module/zarudez.h"

#include "service/module/ipv6_traffic.h"

#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

namespace flowkeeper {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The texts of the log's lines, without their time stamps.
std::vector<std::string> LogTexts(const TempDir& home) { return testsupport::LogTexts(home / "Flowkeeper.log"); }

class ZarudezTest : public testing::Test {
 protected:
  // Settings with a router that is never there (a closed loopback port).
  void WriteSettings(const std::string& extra) {
    WriteFile(Home / "Flowkeeper.ini", "[Settings]\r\nMikrotik=127.0.0.1:" + std::to_string(ClosedPort) +
                                           "\r\nServicePort=" + std::to_string(ServicePort) + "\r\n" + extra);
  }
  TZarudez::Environment Environment() { return {Home.Path(), Clock}; }
  void SetToday(int year, int month, int day) { Clock.SetDays(common::DaysOf(year, month, day) + 0.5); }

  TempDir Home{"flowkeeper-module"};
  int ClosedPort = testsupport::FreePort();
  int ServicePort = testsupport::FreePort();
  common::ManualClock Clock{common::DaysOf(2026, 3, 15) + 0.5};
};

TEST_F(ZarudezTest, StartAndStopWriteTheirLinesInOrder) {
  WriteSettings("");
  {
    TZarudez service(Environment());
    service.ServiceStart();
    service.ServiceStop();
  }
  const std::vector<std::string> expected = {
      "Info: Starting up zarudez service",
      "Info: Mikrotik user: ",
      "Info: Mikrotik IP: 127.0.0.1:" + std::to_string(ClosedPort),
      "Info: Networks specified: 1",
      "Info: Monitoring network: 192.168.20.0/255.255.252.0",
      "Info: Flowkeeper Port: " + std::to_string(ServicePort),
      "Info: Service started",
      "Info: Service stopped",
  };
  std::vector<std::string> texts = LogTexts(Home);
  // A poll may have failed in between (the router is absent); those lines are not part of this order.
  std::erase_if(texts, [](const std::string& text) { return text.rfind("Error: Cannot get traffic: ", 0) == 0; });
  ASSERT_EQ(texts.size(), expected.size());
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(ReadFile(Home / "traffic.txt"), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r");
}

TEST_F(ZarudezTest, MismatchedNetworkAndMaskEndTheStart) {
  WriteSettings("Network=192.168.20.0,10.0.0.0\r\nMask=255.255.252.0\r\n");
  TZarudez service(Environment());
  try {
    service.ServiceStart();
    FAIL() << "the start must fail";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Invalid network and mask setup");
  }
  const std::vector<std::string> texts = LogTexts(Home);
  const std::vector<std::string> tail(texts.end() - 3, texts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Info: Network = 192.168.20.0,10.0.0.0", "Info: Mask = 255.255.252.0",
                      "Error: Network and mask must have same number of values! They must be separated by commas"}));
}

TEST_F(ZarudezTest, EveryRouterIsServedAndAUsageFileOfOneRouterBecomesTheMainRouters) {
  std::filesystem::copy_file(std::filesystem::path(FLOWKEEPER_USAGE_FIXTURES) / "usage-one-router.db",
                             Home / "usage.db");
  WriteFile(Home / "traffic-east.txt", "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.15,0,0,5,6\r");
  WriteSettings("RouterName=gateway\r\nFlowPort=" + std::to_string(testsupport::FreePort()) +
                "\r\n[Router east]\r\nMikrotik=127.0.0.2:8080\r\nTrafficSource=Flow\r\n");
  {
    TZarudez service(Environment());
    service.ServiceStart();
    service.ServiceStop();
    // A second start sets the other routers up again, with the totals the stop saved.
    service.ServiceStart();
    service.ServiceStop();
  }
  const std::vector<std::string> texts = LogTexts(Home);
  const auto logged = [&texts](const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
  };
  EXPECT_EQ(logged("Info: Router east (127.0.0.2:8080, flows): its totals are kept in " +
                   (Home / "traffic-east.txt").string()),
            2);
  EXPECT_EQ(logged("Info: The usage file " + (Home / "usage.db").string() +
                   " now keeps each router's hosts apart; its rows belong to the main router, gateway (RouterName). "
                   "The file as it was is kept as " + (Home / "usage.db.pre-routers").string()),
            1);
  EXPECT_TRUE(std::filesystem::is_regular_file(Home / "usage.db.pre-routers"));
  // Each router saves its own table: the main one in traffic.txt as before, east in its own file.
  EXPECT_EQ(ReadFile(Home / "traffic.txt"), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r");
  EXPECT_EQ(ReadFile(Home / "traffic-east.txt"), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.15,0,0,5,6\r");
}

// Each router is polled on its own thread: while a router that takes the connection and never answers
// holds its poll until the timeout, the others are polled every second, and a save meanwhile waits
// for nothing but that router.
TEST_F(ZarudezTest, ARouterThatNeverAnswersDelaysNoOtherRoutersPolls) {
  const testsupport::SilentListener silent;
  WriteSettings("[Router silent]\r\nMikrotik=127.0.0.1:" + std::to_string(silent.Port()) +
                "\r\n[Router absent]\r\nMikrotik=127.0.0.1:" + std::to_string(testsupport::FreePort()) + "\r\n");
  {
    TZarudez service({Home.Path(), common::SystemClock()});
    service.ServiceStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    service.SaveTimerTimer();
    service.ServiceStop();
  }
  const std::vector<std::string> texts = LogTexts(Home);
  const auto failures = [&texts](const std::string& start) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) { return text.starts_with(start); });
  };
  EXPECT_GE(failures("Error: Cannot get traffic: "), 2);
  EXPECT_GE(failures("Error: Cannot get traffic (router absent): "), 2);
  // Its first poll waited for the whole timeout, at most once in this run.
  EXPECT_LE(failures("Error: Cannot get traffic (router silent): "), 1);
  for (const char* file : {"traffic.txt", "traffic-silent.txt", "traffic-absent.txt"}) {
    EXPECT_EQ(ReadFile(Home / file), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r") << file;
  }
}

TEST_F(ZarudezTest, ATakenPortEndsTheStartWithTwoErrorLines) {
  const int taken = testsupport::FreePort();
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(taken));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  WriteFile(Home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" + std::to_string(taken) + "\n");
  {
    TZarudez service(Environment());
    EXPECT_THROW(service.ServiceStart(), std::exception);
  }
  ::close(blocker);
  const std::vector<std::string> texts = LogTexts(Home);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "Info: Flowkeeper Port: " + std::to_string(taken));
  EXPECT_EQ(texts[texts.size() - 2], "Error: Cannot listen on tcp port " + std::to_string(taken));
  EXPECT_NE(texts.back().find("in use"), std::string::npos) << texts.back();
}

TEST_F(ZarudezTest, PortsOutsideTheTcpRangeEndTheStart) {
  for (const char* port : {"0", "70000", "-1"}) {
    SCOPED_TRACE(port);
    WriteFile(Home / "Flowkeeper.ini", std::string("[Settings]\nMikrotik=127.0.0.1:1\nServicePort=") + port + "\n");
    TZarudez service(Environment());
    EXPECT_THROW(service.ServiceStart(), std::runtime_error);
    EXPECT_EQ(LogTexts(Home).back(),
              std::string("Error: ServicePort must be a TCP port from 1 to 65535, not \"") + port + "\"");
  }
}

TEST_F(ZarudezTest, ServiceNamesMustBeIdentifiers) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {{"Zarudez", true}, {"flow_keeper2", true}, {"", true},
                        {"2flow", false},  {"flow keeper", false}, {"flow;rm", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Home / "Flowkeeper.ini", std::string("[Settings]\nServiceName=") + c.name + "\nServiceDisplayName=Shown\n");
    if (c.accepted) {
      TZarudez service(Environment());
      EXPECT_EQ(service.ServiceName(), c.name);
      EXPECT_EQ(service.DisplayName(), "Shown");
    } else {
      EXPECT_THROW(TZarudez service(Environment()), std::runtime_error);
    }
  }
}

TEST_F(ZarudezTest, Ipv6TrafficSettingInFlowMode) {
  const std::string no_key = "MikrotikSSHUser=admin\r\nMikrotikSSHPassword=pw\r\nMikrotikSSHPort=" +
                             std::to_string(ClosedPort) + "\r\n";
  const std::string login = no_key + "MikrotikSSHHostKey=SHA256:AAAA\r\n";
  const struct {
    const char* Name;
    std::string Settings;
    bool Starts;
    std::string Line;  // the IPv6 line of the log
  } cases[] = {
      {"default with a login: credited", login, true, Ipv6TrafficLine(Ipv6Traffic::Device, true, true)},
      {"device in any case", login + "IPv6Traffic=dEvIcE\r\n", true, Ipv6TrafficLine(Ipv6Traffic::Device, true, true)},
      {"without a login: apart, and why", "", true, Ipv6TrafficLine(Ipv6Traffic::Device, false, false)},
      {"a login without the host key: unattributed, and why", no_key, true,
       "IPv6 traffic: unattributed, because MikrotikSSHHostKey is empty: the router's device tables are read over "
       "SSH, which refuses a router whose host key is not given"},
      {"apart", login + "IPv6Traffic=Apart\r\n", true, Ipv6TrafficLine(Ipv6Traffic::Apart, true, true)},
      {"bad value ends the start", login + "IPv6Traffic=Both\r\n", false,
       "Error: IPv6Traffic \"Both\" is neither Device nor Apart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir home("flowkeeper-module");
    WriteFile(home / "Flowkeeper.ini", "[Settings]\r\nMikrotik=127.0.0.1:" + std::to_string(ClosedPort) +
                                           "\r\nServicePort=" + std::to_string(testsupport::FreePort()) +
                                           "\r\nTrafficSource=Flow\r\nFlowExporters=127.0.0.1\r\nFlowPort=" +
                                           std::to_string(testsupport::FreePort()) + "\r\n" + c.Settings);
    {
      TZarudez service({home.Path(), Clock});
      if (c.Starts) {
        service.ServiceStart();
        service.ServiceStop();
      } else {
        EXPECT_THROW(service.ServiceStart(), std::runtime_error);
      }
    }
    const std::vector<std::string> texts = LogTexts(home);
    const std::string line = c.Starts ? "Info: " + c.Line : c.Line;
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << testing::PrintToString(texts);
  }
}

constexpr char kHeader[] = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r";
constexpr char kOldTotals[] = "192.168.20.15,0,0,734,991\r";

// A save across the turn of the week or month clears the totals; when that
// save is the stop's, the file on disk must already hold the cleared table,
// or the next start restores the old totals and nothing clears them again.
TEST_F(ZarudezTest, AStopJustAfterTheTurnLeavesTheClearedTable) {
  struct Case {
    const char* name;
    const char* schedule;
    int before[3];  // the date of the last save before the turn
    int after[3];   // the date of the stop's save
    const char* month_file;  // the ended month's file, holding the old totals
  };
  const Case cases[] = {
      {"weekly: Sunday to Monday", "", {2026, 3, 15}, {2026, 3, 16}, nullptr},
      {"monthly: March to April", "MONTHLY", {2026, 3, 31}, {2026, 4, 1}, "2026-3.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home("flowkeeper-turn");
    WriteFile(home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:" + std::to_string(ClosedPort) +
                                           "\nServicePort=" + std::to_string(testsupport::FreePort()) + "\nClearSchedule=" + c.schedule + "\n");
    WriteFile(home / "traffic.txt", std::string(kHeader) + kOldTotals);
    SetToday(c.before[0], c.before[1], c.before[2]);
    {
      TZarudez service({home.Path(), Clock});
      service.ServiceStart();
      service.SaveTimerTimer();
      SetToday(c.after[0], c.after[1], c.after[2]);
      service.ServiceStop();
    }
    EXPECT_EQ(ReadFile(home / "traffic.txt"), kHeader);
    if (c.month_file != nullptr) {
      EXPECT_EQ(ReadFile(home / c.month_file), std::string(kHeader) + kOldTotals);
    }
    {
      TZarudez service({home.Path(), Clock});
      service.ServiceStart();
      service.ServiceStop();
    }
    EXPECT_EQ(ReadFile(home / "traffic.txt"), kHeader) << "a restart restores no old totals";
  }
}

TEST_F(ZarudezTest, BlanksAroundNetworkAndMaskItemsAreIgnored) {
  WriteSettings("Network=192.168.20.0, 10.0.0.0 \r\nMask=255.255.252.0,\t255.0.0.0\r\n");
  {
    TZarudez service(Environment());
    service.ServiceStart();
    service.ServiceStop();
  }
  const std::vector<std::string> texts = LogTexts(Home);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Info: Monitoring network: 192.168.20.0/255.255.252.0"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Info: Monitoring network: 10.0.0.0/255.0.0.0"), texts.end());
}

TEST_F(ZarudezTest, AListItemThatIsNoAddressEndsTheStart) {
  struct Case {
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {"Network=192.168.20.0,10.0.0\r\nMask=255.255.252.0,255.0.0.0\r\n",
       "The setting Network holds \"10.0.0\", which is not an address like 192.168.20.0"},
      {"Network=192.168.20.0,10.0.0.0\r\nMask=255.255.252.0,255. 0.0.0\r\n",
       "The setting Mask holds \"255. 0.0.0\", which is not an address like 192.168.20.0"},
      {"Network=192.168.20.0,,10.0.0.0\r\nMask=255.255.252.0,255.0.0.0,255.0.0.0\r\n",
       "The setting Network holds \"\", which is not an address like 192.168.20.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    TZarudez service(Environment());
    try {
      service.ServiceStart();
      FAIL() << "the start must fail";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string(c.message));
    }
    EXPECT_EQ(LogTexts(Home).back(), std::string("Error: ") + c.message);
  }
}

TEST_F(ZarudezTest, MonthFilesHoldTheirOwnMonthsTotals) {
  WriteSettings("ClearSchedule=MONTHLY\r\n");
  WriteFile(Home / "traffic.txt", "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.15,0,0,734,991\r");
  TZarudez service(Environment());
  service.ServiceStart();
  SetToday(2026, 12, 31);
  service.SaveTimerTimer();
  EXPECT_EQ(ReadFile(Home / "2026-12.txt"), ReadFile(Home / "traffic.txt"));
  SetToday(2027, 1, 1);
  service.SaveTimerTimer();
  EXPECT_EQ(ReadFile(Home / "2026-12.txt"),
            "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r192.168.20.15,0,0,734,991\r");
  EXPECT_EQ(ReadFile(Home / "2027-1.txt"), "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r");
  service.ServiceStop();
  const std::vector<std::string> texts = LogTexts(Home);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Info: Clearing history (monthly)"), 1);
}

TEST_F(ZarudezTest, AFailedStopSaveKeepsTheServiceRunning) {
  WriteSettings("");
  TZarudez service(Environment());
  service.ServiceStart();
  // A folder in the place of the snapshot file makes every save fail.
  std::filesystem::create_directories(Home / "traffic.txt" / "blocked");
  EXPECT_THROW(service.ServiceStop(), std::runtime_error);
  std::vector<std::string> texts = LogTexts(Home);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Info: Service stopped"), 0);
  std::filesystem::remove_all(Home / "traffic.txt");
  service.ServiceStop();
  texts = LogTexts(Home);
  EXPECT_EQ(texts.back(), "Info: Service stopped");
}

}  // namespace
}  // namespace flowkeeper
