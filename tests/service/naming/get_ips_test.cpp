// The host-name table with a scripted SSH runner: refresh, failures, log lines, staleness, one refresh at a time, listing.
#include "service/naming/get_ips.h"
#include "service/naming/device_table.h"
#include "tests/service/naming/scripted_runner.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "service/log.h"

namespace flowkeeper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kSecond = 1.0 / (24 * 60 * 60);
constexpr auto kWait = 10s;
const std::string kPassword = "s3cret pass\"word";
const std::string kBackingOff =
    "Info: The names refresh failed: it tries again in 10 s, and while the router fails, after twice as long "
    "each time, up to 5 min; the same failure is not logged again";

SshOptions OnPort(int port) {
  SshOptions options;
  options.Port = port;
  return options;
}

std::string Body(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + "<br>\r";
  return body;
}

const char* const kStaticOutput =
    "Flags: D - dynamic, X - disabled, R - regexp \r\n"
    " 0    name=\"printer\" address=10.0.0.9 ttl=1d \r\n\r\n"
    " 1    name=\"Laptop.LAN\" address=10.0.0.5 \r\n     ttl=1d \r\n\r\n";
const char* const kLeaseOutput =
    "Flags: X - disabled, R - radius, D - dynamic, B - blocked \r\n"
    " 0 D address=10.0.0.20 mac-address=00:11:22:33:44:55 \r\n"
    "     server=dhcp1 status=bound host-name=\"my phone\" \r\n\r\n"
    " 1 D address=10.0.0.3 mac-address=00:11:22:33:44:66 \r\n"
    "     server=dhcp1 status=bound host-name=\"nas\" \r\n\r\n";

class GetIpsTest : public testing::Test {
 protected:
  void SetUp() override {
    Log = std::make_shared<TSniffLogger>(Dir / "Flowkeeper.log");
    InstallLog(Log);
  }
  void TearDown() override {
    if (Table) {
      EXPECT_TRUE(Table->WaitForRefresh(kWait));
    }
    InstallLog(nullptr);
  }

  void MakeTable(std::string user = "admin", std::string router = "127.0.0.1", SshOptions options = {}) {
    auto runner = std::make_unique<ScriptedRunner>();
    Runner = runner.get();
    Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Prints(kStaticOutput));
    Runner->Set(TGetIPS::kLeaseCommand, ScriptedRunner::Prints(kLeaseOutput));
    Table = std::make_shared<TGetIPS>(std::move(user), std::move(router), kPassword, std::move(options), Clock,
                                      std::move(runner));
  }

  // One refresh to its end, then a listing that starts none.
  std::string RefreshAndRender() {
    EXPECT_TRUE(Table->StartRefresh());
    EXPECT_TRUE(Table->WaitForRefresh(kWait));
    std::string text;
    Table->RenderHosts(text);
    return text;
  }

  std::vector<std::string> LogLines() const { return testsupport::LogTexts(Dir / "Flowkeeper.log"); }

  testsupport::TempDir Folder{"flowkeeper-naming"};
  const fs::path& Dir = Folder.Path();
  std::shared_ptr<TSniffLogger> Log;
  common::ManualClock Clock{46000.5};
  ScriptedRunner* Runner = nullptr;
  std::shared_ptr<TGetIPS> Table;
};

TEST_F(GetIpsTest, RefreshRendersBothListsByteForByte) {
  MakeTable();
  EXPECT_EQ(RefreshAndRender(), Body({"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS:",
                                      "10.0.0.5=Laptop.LAN", "10.0.0.9=printer", "", "DHCP:   2", "Static: 2",
                                      "---------------", "Total:  4"}));
  EXPECT_EQ(Runner->CommandsRun(), (std::vector<std::string>{TGetIPS::kStaticCommand, TGetIPS::kLeaseCommand}));
  EXPECT_EQ(Runner->LoginsUsed(), std::vector<std::string>{"admin@127.0.0.1 " + kPassword}) << "one login";
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(GetIpsTest, EmptyListsBeforeTheFirstRefresh) {
  MakeTable();
  Runner->SetOpen(false);  // the refresh this listing starts cannot finish yet
  std::string text;
  Table->RenderHosts(text);
  EXPECT_EQ(text, Body({"DHCP Leases:", "Static DNS:", "", "DHCP:   0", "Static: 0", "---------------", "Total:  0"}));
  Runner->SetOpen(true);
}

TEST_F(GetIpsTest, ListingSettings) {
  const struct {
    const char* Name;
    std::string Suffix;
    bool Uppercase;
    std::string Static;
    std::vector<std::string> Lines;
  } cases[] = {
      {"suffix cut in any case, kept characters keep theirs", ".lan", false,
       "address=10.0.0.5 name=Laptop.LAN\n\naddress=10.0.0.6 name=a.lan.lan\n\naddress=1 name=x\n\n",
       {"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS:", "10.0.0.5=Laptop", "10.0.0.6=a.lan.lan",
        "1=x", "", "DHCP:   2", "Static: 3", "---------------", "Total:  5"}},
      {"colon suffix strips the headings only", ":", false, "address=1 name=x\n\n",
       {"DHCP Leases", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS", "1=x", "", "DHCP:   2", "Static: 1",
        "---------------", "Total:  3"}},
      {"upper-case static entries only", "", true, "address=10.0.0.9 name=Printer\xe9\n\n",
       {"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS:", "10.0.0.9=PRINTER\xe9", "", "DHCP:   2",
        "Static: 1", "---------------", "Total:  3"}},
      {"empty records are entries", "", false, "address=1 name=x\n\n\n",
       {"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS:", "1=x", "=", "", "DHCP:   2", "Static: 2",
        "---------------", "Total:  4"}},
      {"names never become markup", "", false, "address=10.0.0.7 name=<script>x&y</script>\n\n",
       {"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS:", "10.0.0.7=&lt;script&gt;x&y&lt;/script&gt;", "",
        "DHCP:   2", "Static: 1", "---------------", "Total:  3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable();
    Table->SetDeleteSuffix(c.Suffix);
    Table->SetUppercaseStatic(c.Uppercase);
    Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Prints(c.Static));
    EXPECT_EQ(RefreshAndRender(), Body(c.Lines));
  }
}

TEST_F(GetIpsTest, FailedQueryKeepsItsListAndLogsThePair) {
  MakeTable("admin", "127.0.0.1:8080", OnPort(2222));
  const std::string first = RefreshAndRender();
  Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Fails(SSH_REQUEST_DENIED, "Access denied"));
  Runner->Set(TGetIPS::kLeaseCommand,
              ScriptedRunner::Fails(SSH_REQUEST_DENIED, "Host key changed", "Pin it"));
  Clock.Advance(std::chrono::seconds(400));
  EXPECT_EQ(RefreshAndRender(), first);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Error: Cannot get DNS: admin@127.0.0.1 -P 2222 -pw ******* "
                            "\"/ip dns static print detail without-paging\"",
                            "Error: Error code: 1 - Access denied",
                            "Error: Cannot get DHCP: admin@127.0.0.1 -P 2222 -pw ******** "
                            "\"/ip dhcp-server lease print detail without-paging\"",
                            "Error: Error code: 1 - Host key changed",
                            "Error: Pin it",
                            kBackingOff,
                        }));
}

TEST_F(GetIpsTest, RefreshFeedsTheDeviceTableAndAFailedQueryKeepsItsPart) {
  MakeTable();
  const auto in_lan = [](uint32_t address) { return address >> 24 == 10; };
  const auto devices = std::make_shared<DeviceTable>(in_lan, [] {}, Clock);
  Table->SetDevices(devices);
  Runner->Set(TGetIPS::kNeighbourCommand,
              ScriptedRunner::Prints(" 0 address=2001:db8::20 mac-address=00:11:22:33:44:55 \r\n\r\n"
                                     " 1 address=2001:db8::77 mac-address=00:11:22:33:44:77 \r\n\r\n"));
  Runner->Set(TGetIPS::kArpCommand,
              ScriptedRunner::Prints(" 0 DC address=10.0.0.77 mac-address=00:11:22:33:44:77 \r\n\r\n"));
  RefreshAndRender();
  EXPECT_EQ(Runner->CommandsRun(), (std::vector<std::string>{TGetIPS::kStaticCommand, TGetIPS::kLeaseCommand,
                                                             TGetIPS::kNeighbourCommand, TGetIPS::kArpCommand}));
  const auto v6 = [](const char* text) { return ParseIpv6(text).value(); };
  EXPECT_EQ(devices->OwnerOf(v6("2001:db8::20")), 0x0a000014u) << "MAC from the lease";
  EXPECT_EQ(devices->OwnerOf(v6("2001:db8::77")), 0x0a00004du) << "MAC from the ARP entry";
  EXPECT_EQ(Table->RefreshFailures(), 0u);

  // Every query fails: the device table stays as it was, each failure is logged.
  for (const char* command : {TGetIPS::kStaticCommand, TGetIPS::kLeaseCommand, TGetIPS::kNeighbourCommand,
                              TGetIPS::kArpCommand}) {
    Runner->Set(command, ScriptedRunner::Fails(SSH_FATAL, "Connection refused"));
  }
  RefreshAndRender();
  EXPECT_EQ(devices->OwnerOf(v6("2001:db8::20")), 0x0a000014u);
  EXPECT_EQ(devices->OwnerOf(v6("2001:db8::77")), 0x0a00004du);
  EXPECT_EQ(Table->RefreshFailures(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[8], kBackingOff);
  EXPECT_EQ(lines[4], "Error: Cannot get IPv6 neighbours: admin@127.0.0.1 -pw ******** "
                      "\"/ipv6 neighbor print detail without-paging\"");
  EXPECT_EQ(lines[6], "Error: Cannot get ARP: admin@127.0.0.1 -pw ******** \"/ip arp print detail without-paging\"");

  // Only the neighbour query fails: the new ARP listing replaces the old, the neighbours stay.
  Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Prints(kStaticOutput));
  Runner->Set(TGetIPS::kLeaseCommand, ScriptedRunner::Prints(kLeaseOutput));
  Runner->Set(TGetIPS::kArpCommand, ScriptedRunner::Prints(""));
  Clock.Advance(TGetIPS::kFirstRetry);
  RefreshAndRender();
  EXPECT_EQ(devices->OwnerOf(v6("2001:db8::20")), 0x0a000014u);
  EXPECT_EQ(devices->OwnerOf(v6("2001:db8::77")), std::nullopt);
}

TEST_F(GetIpsTest, OneFailedQueryDoesNotStopTheOther) {
  MakeTable();
  Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Fails(SSH_FATAL, "Connection refused"));
  EXPECT_EQ(RefreshAndRender(), Body({"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=nas", "Static DNS:", "", "DHCP:   2",
                                      "Static: 0", "---------------", "Total:  2"}));
  EXPECT_EQ(LogLines().size(), 3u);
}

// A router that fails is asked after 10 s, 20 s, 40 s ... at most 5 min, one login each time; the log
// says so once, logs a failure only when it changes, and says once when the router answers again.
TEST_F(GetIpsTest, FailingRouterIsAskedLessAndLessOften) {
  MakeTable();
  Runner->SetLogin(ScriptedRunner::Fails(SSH_ERROR, "Socket error: disconnected"));
  std::vector<int> started;
  for (int second = 0; second <= 912; ++second) {
    if (second == 200) Runner->SetLogin(ScriptedRunner::Fails(SSH_REQUEST_DENIED, "Access denied"));
    if (second == 900) Runner->SetLogin(ScriptedRunner::Prints(""));
    if (Table->StartRefresh()) {
      started.push_back(second);
      EXPECT_TRUE(Table->WaitForRefresh(kWait));
    }
    Clock.Advance(1s);
  }
  EXPECT_EQ(started, (std::vector<int>{0, 10, 30, 70, 150, 310, 610, 910, 911, 912}));
  EXPECT_EQ(Runner->LoginsUsed().size(), started.size());
  EXPECT_EQ(Table->RefreshFailures(), 7u);
  const std::string dns = "Error: Cannot get DNS: admin@127.0.0.1 -pw ******* \"/ip dns static print detail without-paging\"";
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            dns,
                            "Error: Error code: -1 - Socket error: disconnected",
                            kBackingOff,
                            dns,
                            "Error: Error code: 1 - Access denied",
                            "Info: The names refresh succeeded again after 7 failed refreshes",
                        }));
}

// A router that refuses a second command on a connection gets a connection per command from then on,
// said once in the log.
TEST_F(GetIpsTest, ARouterThatRefusesASecondCommandGetsAConnectionPerCommand) {
  MakeTable();
  Table->SetDevices(std::make_shared<DeviceTable>([](uint32_t) { return true; }, [] {}, Clock));
  Runner->SetOneCommandPerConnection(true);
  const std::string text = RefreshAndRender();
  EXPECT_NE(text.find("Total:  4"), std::string::npos) << text;
  EXPECT_EQ(Runner->CommandsRun().size(), 4u);
  EXPECT_EQ(Runner->LoginsUsed().size(), 4u) << "the refusal's connection, then one per command";
  RefreshAndRender();
  EXPECT_EQ(Runner->CommandsRun().size(), 8u);
  EXPECT_EQ(Runner->LoginsUsed().size(), 8u);
  EXPECT_EQ(Table->RefreshFailures(), 0u);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Info: The router refused a second command on one SSH connection: "
                                                 "the names refresh logs in once per command from now on"});
}

TEST_F(GetIpsTest, NamesByAddressPreferStaticEntriesAndCountRefreshes) {
  MakeTable();
  Table->SetDeleteSuffix(".lan");
  EXPECT_TRUE(Table->Names()->empty());
  EXPECT_LT(Table->NamesAgeSeconds(), 0);  // nothing loaded yet
  Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Prints("address=10.0.0.3 name=storage.lan\n\n"));
  RefreshAndRender();
  EXPECT_EQ(*Table->Names(), (HostNames{{"10.0.0.3", "storage"}, {"10.0.0.20", "my"}}));
  EXPECT_EQ(Table->NamesAgeSeconds(), 0);
  EXPECT_EQ(Table->Refreshes(), 1u);
  EXPECT_EQ(Table->RefreshFailures(), 0u);

  Clock.Advance(std::chrono::seconds(400));
  Runner->Set(TGetIPS::kLeaseCommand, ScriptedRunner::Fails(SSH_FATAL, "Connection refused"));
  RefreshAndRender();
  EXPECT_EQ(Table->Names()->size(), 2u);  // the failed lease query kept its names
  EXPECT_EQ(Table->Refreshes(), 2u);
  EXPECT_EQ(Table->RefreshFailures(), 1u);
  Clock.Advance(std::chrono::seconds(30));
  EXPECT_NEAR(Table->NamesAgeSeconds(), 30, 0.01);  // since the static entries were loaded
}

TEST_F(GetIpsTest, LogFormQuotesAndNeverShowsThePassword) {
  const struct {
    const char* Name;
    std::string User;
    std::string Router;
    int Port;
    std::string Form;
  } cases[] = {
      {"plain", "admin", "127.0.0.1", 22, "admin@127.0.0.1 -pw ******* \"/c\""},
      {"http port dropped", "admin", "127.0.0.1:80", 22, "admin@127.0.0.1 -pw ******* \"/c\""},
      {"ssh port shown", "admin", "127.0.0.1", 2200, "admin@127.0.0.1 -P 2200 -pw ******* \"/c\""},
      {"space quotes", "ad min", "127.0.0.1", 22, "\"ad min@127.0.0.1\" -pw ******* \"/c\""},
      {"quote and backslashes escaped", "a\\\"b\\", "127.0.0.1", 22, "\"a\\\\\\\"b\\@127.0.0.1\" -pw ******* \"/c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable(c.User, c.Router, OnPort(c.Port));
    const std::string form = Table->LogForm("/c", "*******");
    EXPECT_EQ(form, c.Form);
    EXPECT_EQ(form.find(kPassword), std::string::npos);
  }
}

TEST_F(GetIpsTest, LeaseQueryStartsAfterStaticEntriesAreRebuilt) {
  MakeTable();
  std::string seen_at_lease_query;
  Runner->SetBefore([&](const std::string& command) {
    if (command == TGetIPS::kLeaseCommand) Table->RenderHosts(seen_at_lease_query);
  });
  RefreshAndRender();
  EXPECT_NE(seen_at_lease_query.find("Static: 2"), std::string::npos) << seen_at_lease_query;
  EXPECT_NE(seen_at_lease_query.find("DHCP:   0"), std::string::npos) << seen_at_lease_query;
}

TEST_F(GetIpsTest, StalenessAt299And300Seconds) {
  MakeTable();
  const std::string first = RefreshAndRender();
  const double started = Table->LastStartDays();
  EXPECT_EQ(started, 46000.5);
  Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::Prints("address=10.0.0.1 name=new\r\n\r\n"));

  Clock.SetDays(started + 299 * kSecond);
  std::string text;
  Table->RenderHosts(text);
  EXPECT_TRUE(Table->WaitForRefresh(kWait));
  EXPECT_EQ(Runner->CommandsRun().size(), 2u) << "no refresh at 299 s";
  EXPECT_EQ(text, first);

  Runner->SetOpen(false);
  Clock.SetDays(started + 300 * kSecond);
  text.clear();
  Table->RenderHosts(text);
  EXPECT_EQ(text, first) << "the listing that starts a refresh shows the previous entries";
  Runner->SetOpen(true);
  EXPECT_TRUE(Table->WaitForRefresh(kWait));
  EXPECT_EQ(Runner->CommandsRun().size(), 4u) << "a refresh at 300 s";
  EXPECT_EQ(Table->LastStartDays(), started + 300 * kSecond);
  text.clear();
  Table->RenderHosts(text);
  EXPECT_NE(text.find("10.0.0.1=new"), std::string::npos);
}

TEST_F(GetIpsTest, OnlyOneRefreshRunsAtATime) {
  MakeTable();
  Runner->SetOpen(false);
  EXPECT_TRUE(Table->StartRefresh());
  EXPECT_FALSE(Table->StartRefresh());
  Clock.Advance(std::chrono::seconds(1000));  // stale: a listing would start one, but one is running
  std::string text;
  Table->RenderHosts(text);
  EXPECT_FALSE(Table->WaitForRefresh(50ms));
  Runner->SetOpen(true);
  EXPECT_TRUE(Table->WaitForRefresh(kWait));
  EXPECT_EQ(Runner->CommandsRun().size(), 2u);
  EXPECT_TRUE(Table->StartRefresh());
}

TEST_F(GetIpsTest, UnexpectedFailureEndsTheRefreshQuietly) {
  MakeTable();
  const std::string first = RefreshAndRender();
  Runner->Set(TGetIPS::kStaticCommand, ScriptedRunner::ThrowsOther());
  EXPECT_EQ(RefreshAndRender(), first);
  EXPECT_EQ(Runner->CommandsRun().size(), 3u) << "the lease query is not run after an unexpected failure";
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(GetIpsTest, ListingsDuringRefreshesSeeWholeLists) {
  MakeTable();
  std::string many;
  for (int i = 0; i < 300; ++i) many += "address=10.0.1." + std::to_string(i) + " name=h" + std::to_string(i) + "\n\n";
  Runner->Set(TGetIPS::kLeaseCommand, ScriptedRunner::Prints(many));
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    while (!stop) {
      Table->StartRefresh();
      Table->WaitForRefresh(kWait);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Clock.Advance(std::chrono::seconds(301));  // every listing finds the entries stale
        std::string text;
        Table->RenderHosts(text);
        const bool old_leases = text.find("DHCP:   2<br>") != std::string::npos;
        const bool new_leases = text.find("DHCP:   300<br>") != std::string::npos;
        const bool no_leases = text.find("DHCP:   0<br>") != std::string::npos;
        ASSERT_TRUE(old_leases || new_leases || no_leases) << text.substr(text.size() - 80);
        ASSERT_TRUE(text.ends_with("<br>\r"));
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  stop = true;
  refresher.join();
}

TEST(SshHostOfTest, HostPartOfTheRouterAddress) {
  const struct {
    const char* Address;
    const char* Host;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},     {"127.0.0.1:8080", "127.0.0.1"}, {"router.lan:80", "router.lan"},
      {"[::1]:8080", "::1"},          {"[::1]", "::1"},               {"::1", "::1"},
      {"[broken", "[broken"},         {"host:", "host:"},             {"host:http", "host:http"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(SshHostOf(c.Address), c.Host);
  }
}

}  // namespace
}  // namespace flowkeeper
