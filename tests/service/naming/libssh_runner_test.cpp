// Host-name refresh over libssh against a real sshd on 127.0.0.1: success, refusals, time limits, large and odd output.
#include "service/naming/libssh_runner.h"

#include <libssh/libssh.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "service/log.h"
#include "service/naming/get_ips.h"
#include "tests/service/naming/sshd_fixture.h"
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
    Table = std::make_shared<TGetIPS>(Sshd::kUser, "127.0.0.1:8080", std::move(password), std::move(options));
    Table->SetClock(Clock);  // a clock at rest: the refresh below is the only one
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

  // The pair (and any third line) logged for each failed query.
  void ExpectFailureLogged(const std::string& error_start, const std::string& hint_part = {}) {
    const std::vector<std::string> lines = LogLines();
    const size_t per_query = hint_part.empty() ? 2 : 3;
    ASSERT_EQ(lines.size(), 2 * per_query) << ReadFile(Server.Dir / "Flowkeeper.log");
    EXPECT_EQ(lines[0], "Error: Cannot get DNS: " + LogForm(TGetIPS::kStaticCommand, "*******"));
    EXPECT_EQ(lines[per_query], "Error: Cannot get DHCP: " + LogForm(TGetIPS::kLeaseCommand, "********"));
    for (const size_t at : {size_t{1}, per_query + 1}) {
      EXPECT_TRUE(lines[at].starts_with("Error: Error code: " + error_start)) << lines[at];
      if (!hint_part.empty()) {
        EXPECT_NE(lines[at + 1].find(hint_part), std::string::npos) << lines[at + 1];
      }
    }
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
  ExpectPasswordNowhere();
}

TEST_F(SshRefreshTest, WrongPasswordKeepsTheListsAndLogsLibsshMessage) {
  MakeTable("not the password");
  const std::string before = Preload();
  ::truncate((Server.Dir / "Flowkeeper.log").c_str(), 0);  // the preload's refresh failed too
  EXPECT_EQ(RefreshAndRender(), before);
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
  ExpectFailureLogged(std::to_string(SSH_FATAL) + " - The command did not finish within the command time limit of 1000 ms");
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

// A router that accepts the connection and never says a word.
TEST(SshConnectLimitTest, SilentServerIsGivenUpAtTheConnectLimit) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SshOptions options;
  options.Port = ntohs(address.sin_port);
  options.HostKeyFingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  options.ConnectTimeout = 500ms;
  const auto start = std::chrono::steady_clock::now();
  try {
    LibsshRunner().Run(SshLogin{"admin", "127.0.0.1", "pw"}, options, TGetIPS::kStaticCommand);
    ADD_FAILURE() << "a silent server gave output";
  } catch (const SshError& error) {
    EXPECT_NE(std::string(error.what()).find("connect time limit of 500 ms"), std::string::npos) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(listener);
}

}  // namespace
}  // namespace flowkeeper
