// Host-name refresh over libssh against a real sshd on 127.0.0.1: success, refusals, time limits, large and odd output.
#include "service/naming/libssh_runner.h"

#include <libssh/libssh.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "service/log.h"
#include "service/naming/device_table.h"
#include "service/naming/get_ips.h"
#include "tests/service/naming/sshd_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testing_sshd::Sshd;

constexpr auto kWait = 30s;

std::string Fixture(const char* name) {
  const std::string text = ReadFile(fs::path(FLOWKEEPER_NAMING_FIXTURES) / name);
  EXPECT_FALSE(text.empty()) << "missing fixture " << name;
  return text;
}

std::string Body(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + "<br>\r";
  return body;
}

class SshRefreshTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = Server.Start(); !why.empty()) GTEST_SKIP() << why;
    Server.WriteOutputs(Fixture("static_dns.txt"), Fixture("leases.txt"));
    Log = std::make_shared<TSniffLogger>(Server.Dir / "Flowkeeper.log");
    InstallLog(Log);
  }
  void TearDown() override {
    if (Table) {
      EXPECT_TRUE(Table->WaitForRefresh(kWait));
    }
    InstallLog(nullptr);
    Server.Stop();
  }

  void MakeTable(std::string password = Sshd::kPassword, std::string pin = "") {
    SshOptions options;
    options.Port = Server.Port;
    options.HostKeyFingerprint = pin.empty() ? Server.HostKeyFingerprint : pin;
    options.ConnectTimeout = 3000ms;
    options.CommandTimeout = 10000ms;
    MakeTable(password, options);
  }
  void MakeTable(std::string password, SshOptions options) {
    Table = std::make_shared<TGetIPS>(Sshd::kUser, "127.0.0.1:8080", std::move(password), std::move(options),
                                      Clock);  // a clock at rest: the refresh below is the only one
  }

  std::string RefreshAndRender() {
    EXPECT_TRUE(Table->StartRefresh());
    EXPECT_TRUE(Table->WaitForRefresh(kWait));
    std::string text;
    Table->RenderHosts(text);
    return text;
  }

  std::vector<std::string> LogLines() const { return testsupport::LogTexts(Server.Dir / "Flowkeeper.log"); }

  std::string LogForm(const char* command, const char* asterisks) const {
    return std::string(Sshd::kUser) + "@127.0.0.1 -P " + std::to_string(Server.Port) + " -pw " + asterisks +
           " \"" + command + "\"";
  }

  // The pair (and any third line) logged for the failed query, or for both when `both`, then the line
  // that says refreshes back off.
  void ExpectFailureLogged(const std::string& error_start, const std::string& hint_part = {}, bool both = false) {
    const std::vector<std::string> lines = LogLines();
    const size_t per_query = hint_part.empty() ? 2 : 3;
    const size_t queries = both ? 2 : 1;
    ASSERT_EQ(lines.size(), queries * per_query + 1) << ReadFile(Server.Dir / "Flowkeeper.log");
    EXPECT_EQ(lines[0], "Error: Cannot get DNS: " + LogForm(TGetIPS::kStaticCommand, "*******"));
    if (both) {
      EXPECT_EQ(lines[per_query], "Error: Cannot get DHCP: " + LogForm(TGetIPS::kLeaseCommand, "********"));
    }
    for (size_t at = 1; at < queries * per_query; at += per_query) {
      EXPECT_TRUE(lines[at].starts_with("Error: Error code: " + error_start)) << lines[at];
      if (!hint_part.empty()) {
        EXPECT_NE(lines[at + 1].find(hint_part), std::string::npos) << lines[at + 1];
      }
    }
    EXPECT_TRUE(lines.back().starts_with("Info: The names refresh failed: it tries again in 10 s")) << lines.back();
  }

  // What an earlier refresh had left, so that a failed one can be seen to keep it.
  std::string Preload() {
    Table->ReadStatic("address=10.9.9.9 name=kept\r\n\r\n");
    Table->ReadLeases("address=10.9.9.8 host-name=kept-too\r\n\r\n");
    std::string text;
    Table->RenderHosts(text);
    EXPECT_TRUE(Table->WaitForRefresh(kWait));  // the listing found the entries stale and refreshed
    return text;
  }

  // The password is in no log line, no process's command line and no file in the home folders.
  void ExpectPasswordNowhere() {
    EXPECT_EQ(ReadFile(Server.Dir / "Flowkeeper.log").find(Sshd::kPassword), std::string::npos);
    EXPECT_FALSE(testing_sshd::AnyCommandLineContains(Sshd::kPassword));
    const passwd* me = getpwuid(::geteuid());
    for (const fs::path& home : {fs::path(me != nullptr ? me->pw_dir : "/root") / ".ssh", Server.Dir}) {
      if (!fs::exists(home)) continue;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(ReadFile(entry.path()).find(Sshd::kPassword), std::string::npos) << entry.path();
      }
    }
  }

  Sshd Server;
  std::shared_ptr<TSniffLogger> Log;
  common::ManualClock Clock{46000.5};
  std::shared_ptr<TGetIPS> Table;
};

TEST_F(SshRefreshTest, GoodRefreshReadsBothLists) {
  MakeTable();
  EXPECT_EQ(RefreshAndRender(), Body({"DHCP Leases:", "10.0.0.20=my", "10.0.0.3=Nas", "10.0.0.4=", "Static DNS:",
                                      "10.0.0.1=router.lan", "10.0.0.50=old-nas", "10.0.0.9=Printer.LAN", "",
                                      "DHCP:   3", "Static: 3", "---------------", "Total:  6"}));
  EXPECT_EQ(Server.CommandsRun(),
            std::string(TGetIPS::kStaticCommand) + "\n" + TGetIPS::kLeaseCommand + "\n");
  EXPECT_TRUE(LogLines().empty()) << ReadFile(Server.Dir / "Flowkeeper.log");
  EXPECT_EQ(testsupport::Count(Server.ServerLog(), "Accepted password for"), 1) << "one login for both commands";
  ExpectPasswordNowhere();
}

TEST_F(SshRefreshTest, WrongPasswordKeepsTheListsAndLogsLibsshMessage) {
  MakeTable("not the password");
  const std::string before = Preload();  // its listing started the refresh that fails
  std::string after;
  Table->RenderHosts(after);
  EXPECT_EQ(after, before);
  ExpectFailureLogged(std::to_string(SSH_REQUEST_DENIED) + " - Access denied");
  EXPECT_EQ(ReadFile(Server.Dir / "Flowkeeper.log").find("not the password"), std::string::npos);
  EXPECT_TRUE(Server.CommandsRun().empty());
}

TEST_F(SshRefreshTest, UnpinnedOrChangedHostKeyIsRefusedBeforeThePasswordIsSent) {
  const std::string other = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const struct {
    const char* Name;
    std::string Pin;
    std::string Hint;
  } cases[] = {
      {"not pinned", "", "set MikrotikSSHHostKey to this fingerprint"},
      {"changed", other, "MikrotikSSHHostKey pins " + other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SshOptions options;
    options.Port = Server.Port;
    options.HostKeyFingerprint = c.Pin;
    MakeTable(Sshd::kPassword, options);
    ::truncate((Server.Dir / "Flowkeeper.log").c_str(), 0);
    RefreshAndRender();
    ExpectFailureLogged(std::to_string(SSH_REQUEST_DENIED) + " - The host key of 127.0.0.1", c.Hint);
    EXPECT_NE(LogLines()[2].find("Host key offered by 127.0.0.1: " + Server.HostKeyFingerprint),
              std::string::npos);
  }
  EXPECT_EQ(Server.ServerLog().find("password for"), std::string::npos) << Server.ServerLog();
  EXPECT_TRUE(Server.CommandsRun().empty());
}

TEST_F(SshRefreshTest, SshdDown) {
  MakeTable();
  Server.Stop();
  Server.Dir = fs::temp_directory_path() / ("flowkeeper-sshd-down-" + std::to_string(::getpid()));
  fs::create_directories(Server.Dir);
  Log = std::make_shared<TSniffLogger>(Server.Dir / "Flowkeeper.log");
  InstallLog(Log);
  RefreshAndRender();
  ExpectFailureLogged(std::to_string(SSH_FATAL) + " - ");
  EXPECT_NE(LogLines()[1].find("Connection refused"), std::string::npos) << LogLines()[1];
}

TEST_F(SshRefreshTest, CommandThatHangsIsStoppedAtTheLimit) {
  SshOptions options;
  options.Port = Server.Port;
  options.HostKeyFingerprint = Server.HostKeyFingerprint;
  options.CommandTimeout = 1000ms;
  MakeTable(Sshd::kPassword, options);
  Server.SetHang(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Table->StartRefresh());
  std::this_thread::sleep_for(500ms);  // the first command is hanging now
  ExpectPasswordNowhere();
  ASSERT_TRUE(Table->WaitForRefresh(kWait));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ExpectFailureLogged(std::to_string(SSH_FATAL) + " - The command did not finish within the command time limit of 1000 ms",
                      {}, true);
}

TEST_F(SshRefreshTest, OutputWithoutFinalEmptyLineLosesItsLastRecord) {
  Server.WriteOutputs("address=10.0.0.1 name=a\r\n\r\naddress=10.0.0.2 name=b\r\n",
                      "address=10.0.0.3 host-name=c\r\n");
  MakeTable();
  EXPECT_EQ(RefreshAndRender(), Body({"DHCP Leases:", "Static DNS:", "10.0.0.1=a", "", "DHCP:   0", "Static: 1",
                                      "---------------", "Total:  1"}));
}

TEST_F(SshRefreshTest, HundredThousandLeases) {
  std::string leases = "Flags: X - disabled, R - radius, D - dynamic, B - blocked \r\n";
  for (int i = 0; i < 100000; ++i) {
    const std::string address = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                                std::to_string(i % 256);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a chain of + starting at a literal.
    leases.append(" ").append(std::to_string(i)).append(" D address=").append(address);
    leases.append(" mac-address=00:11:22:33:44:55 \r\n     server=dhcp1 status=bound host-name=\"host-");
    leases.append(std::to_string(i)).append("\" \r\n\r\n");
  }
  Server.WriteOutputs(Fixture("static_dns.txt"), leases);
  MakeTable();
  const std::string text = RefreshAndRender();
  EXPECT_NE(text.find("<br>\rDHCP:   100000<br>\rStatic: 3<br>\r---------------<br>\rTotal:  100003<br>\r"),
            std::string::npos);
  EXPECT_NE(text.find("DHCP Leases:<br>\r10.0.0.0=host-0<br>\r10.0.0.100=host-100<br>\r10.0.0.101=host-101<br>\r"),
            std::string::npos);
  EXPECT_TRUE(LogLines().empty());
}

// A port that accepts each connection and closes it at once, as a router whose SSH service is broken.
class AcceptAndClose {
 public:
  AcceptAndClose() {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Listener, 16) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
    Acceptor = std::thread([this] {
      while (true) {
        const int connection = ::accept(Listener, nullptr, nullptr);
        if (connection < 0) return;
        ++Accepted;
        ::close(connection);
      }
    });
  }
  ~AcceptAndClose() {
    ::shutdown(Listener, SHUT_RDWR);
    Acceptor.join();
    ::close(Listener);
  }

  int Port = 0;
  std::atomic<int> Accepted{0};

 private:
  int Listener = -1;
  std::thread Acceptor;
};

// Two minutes of IPv6 flows from an address that no table lists (the router's own), each asking for an
// early refresh, against a closed SSH port and against one that accepts and closes: at most 8
// connections and 8 error lines.
TEST(SshFailingRouterTest, IsNotHammered) {
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed port" : "accepts and closes");
    testsupport::TempDir dir("flowkeeper-failing-router");
    InstallLog(std::make_shared<TSniffLogger>(dir.Path() / "Flowkeeper.log"));
    auto listener = std::make_unique<AcceptAndClose>();
    SshOptions options;
    options.Port = listener->Port;
    if (closed) listener.reset();  // nothing listens there any more
    options.HostKeyFingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    options.ConnectTimeout = 2000ms;
    common::ManualClock clock(46000.5);
    auto names = std::make_shared<TGetIPS>("admin", "127.0.0.1", "pw", options, clock);
    const auto devices =
        std::make_shared<DeviceTable>([](uint32_t) { return true; }, [&names] { names->StartRefresh(); }, clock);
    names->SetDevices(devices);
    const std::vector<Ipv6Address> flow = {ParseIpv6("2001:db8::1").value(), ParseIpv6("2a00:1450::200e").value()};
    names->StartRefresh();  // the service's start
    for (int second = 0; second < 120; ++second) {
      ASSERT_TRUE(names->WaitForRefresh(kWait));
      devices->AddressUnknown(flow);  // this second's flows
      devices->AddressUnknown({});    // the fold's look at the waiting ones
      ASSERT_TRUE(names->WaitForRefresh(kWait));
      clock.Advance(1s);
    }
    // The start's refresh and an early one at 10 s; the ask at 20 s falls in the pause, and then the
    // address has asked its three times.
    EXPECT_EQ(names->Refreshes(), 2u);
    names.reset();
    InstallLog(nullptr);
    if (listener) {
      EXPECT_LE(listener->Accepted, 8);
    }
    const std::string log = ReadFile(dir.Path() / "Flowkeeper.log");
    EXPECT_LE(testsupport::Count(log, "Error: "), 8) << log;
  }
}

// A router that accepts the connection and never says a word.
TEST(SshConnectLimitTest, SilentServerIsGivenUpAtTheConnectLimit) {
  const testsupport::SilentListener listener;
  SshOptions options;
  options.Port = listener.Port();
  options.HostKeyFingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  options.ConnectTimeout = 500ms;
  const auto start = std::chrono::steady_clock::now();
  try {
    LibsshRunner().Open(SshLogin{"admin", "127.0.0.1", "pw"}, options);
    ADD_FAILURE() << "a silent server gave output";
  } catch (const SshError& error) {
    EXPECT_NE(std::string(error.what()).find("connect time limit of 500 ms"), std::string::npos) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace flowkeeper
