// Routers side by side: each keeps its own table, files and pages, and its pages mount under its prefix.
#include "service/module/router.h"

#include "common/days.h"
#include "service/http/route_table.h"
#include "service/log.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace flowkeeper {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* kHeader = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal\r";

class RouterTest : public testing::Test {
 protected:
  RouterTest() { InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log")); }
  ~RouterTest() override { InstallLog(nullptr); }

  // A router of loopback (never asked: the tests do not tick) with its home `name` and the totals `rows`.
  std::unique_ptr<Router> Made(const std::string& name, const std::string& rows,
                               ClearSchedule schedule = ClearSchedule::Weekly, const std::string& other_name = "") {
    std::filesystem::create_directories(Home / name);
    WriteFile(Home / name / ("traffic" + std::string(other_name.empty() ? "" : "-") + other_name + ".txt"),
              kHeader + rows);
    ServiceSettings settings;
    settings.Router = "127.0.0.1:1";
    settings.Schedule = schedule;
    auto router = std::make_unique<Router>(settings, MetricsSettings{}, ServicePages::Identity{"1.0", Clock.WallNow()},
                                           Home / name, Clock, other_name);
    router->SetupNetworks({{"192.168.20.0", "255.255.252.0"}});
    router->LoadTable();
    return router;
  }

  TempDir Home{"flowkeeper-router"};
  common::ManualClock Clock{common::DaysOf(2026, 12, 18) + 0.5};
};

TEST_F(RouterTest, TwoRoutersKeepTheirOwnTablesFilesAndPages) {
  const std::unique_ptr<Router> north = Made("north", "192.168.20.15,0,0,734,991\r");
  const std::unique_ptr<Router> south = Made("south", "192.168.21.7,0,0,5,6\r");
  RouteTable routes;
  MountRouterPages(routes, north->Pages(), "");
  MountRouterPages(routes, south->Pages(), "/router/south");

  const std::string north_hosts = HandleCommandGet("/api/hosts", routes).ToString();
  const std::string south_hosts = HandleCommandGet("/router/south/api/hosts", routes).ToString();
  EXPECT_NE(north_hosts.find("192.168.20.15"), std::string::npos) << north_hosts;
  EXPECT_EQ(north_hosts.find("192.168.21.7"), std::string::npos) << north_hosts;
  EXPECT_NE(south_hosts.find("192.168.21.7"), std::string::npos) << south_hosts;
  EXPECT_EQ(south_hosts.find("192.168.20.15"), std::string::npos) << south_hosts;
  // Without flows and usage record each says so for itself.
  EXPECT_EQ(HandleCommandGet("/router/south/api/usage", routes).ToString(),
            R"({"error":"the service keeps no usage record"})");

  // Each router clears and saves its own table into its own home.
  const common::LocalDate today = common::LocalDateOf(Clock.NowAsDays());
  south->Clear(today);
  north->SaveTables(today);
  south->SaveTables(today);
  EXPECT_EQ(ReadFile(Home / "north" / "traffic.txt"), std::string(kHeader) + "192.168.20.15,0,0,734,991\r");
  EXPECT_EQ(ReadFile(Home / "south" / "traffic.txt"), kHeader);
}

// The main router's files keep their names; another router's carry its name, so that routers sharing
// one home never write each other's files.
TEST_F(RouterTest, EachRoutersFilesAreNamedApart) {
  struct Case {
    const char* name;  // empty for the main router
    const char* table;
    const char* ended_month;  // the totals of November, written by the clearing on December 1
    const char* month;        // December's file, written by each save
  };
  const Case cases[] = {
      {"", "traffic.txt", "2026-11.txt", "2026-12.txt"},
      {"south", "traffic-south.txt", "2026-11-south.txt", "2026-12-south.txt"},
  };
  Clock.SetDays(common::DaysOf(2026, 12, 1) + 0.5);
  const common::LocalDate today = common::LocalDateOf(Clock.NowAsDays());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string home = std::string("home-") + c.name;
    const std::unique_ptr<Router> router = Made(home, "192.168.20.15,0,0,734,991\r", ClearSchedule::Monthly, c.name);
    EXPECT_EQ(router->TableFile(), Home / home / c.table);
    router->Clear(today);
    router->SaveTables(today);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Home / home)) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{c.ended_month, c.month, c.table}));
    EXPECT_EQ(ReadFile(Home / home / c.ended_month), std::string(kHeader) + "192.168.20.15,0,0,734,991\r");
    EXPECT_EQ(ReadFile(Home / home / c.table), kHeader);
    // Another router's clearing says whose it is.
    const std::string cleared = *c.name == '\0' ? "Clearing history (monthly)"
                                                 : std::string("Clearing history (monthly) (router ") + c.name + ")";
    EXPECT_EQ(testsupport::LogTexts(Home / "Flowkeeper.log").back(), "Info: " + cleared);
  }
}

}  // namespace
}  // namespace flowkeeper
