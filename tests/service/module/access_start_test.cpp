// The start with the settings of who may look: bad ones end it before any file is written; passwords in the clear are warned of.
#include "service/module/zarudez.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/service/http/password_hash.h"
#include "tests/service/http/test_certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace flowkeeper {
namespace {

using testsupport::TempDir;

class AccessStartTest : public testing::Test {
 protected:
  void WriteSettings(const std::string& extra) {
    testsupport::WriteFile(Home / "Flowkeeper.ini", "[Settings]\nMikrotik=127.0.0.1:1\nServicePort=" +
                                                        std::to_string(testsupport::FreePort()) + "\n" + extra);
  }
  std::vector<std::string> LogTexts() const { return testsupport::LogTexts(Home / "Flowkeeper.log"); }

  TempDir Home{"flowkeeper-access"};
  common::ManualClock Clock{common::DaysOf(2026, 12, 17) + 0.5};
};

TEST_F(AccessStartTest, ABadAccessSettingEndsTheStartWithOneLineAndWritesNothing) {
  struct Case {
    const char* Name;
    const char* Ini;
    const char* Logged;
  };
  const Case cases[] = {
      {"MalformedNetwork", "AllowFrom=10.0.0.0/40",
       "Error: The setting AllowFrom cannot be used: \"10.0.0.0/40\" has a prefix length that is not a number from 0 "
       "to 32"},
      {"NobodyCanReachTheService", "ListenAddress=127.0.0.1\nAllowFrom=10.0.0.0/8",
       "Error: The setting AllowFrom cannot be used: it admits no client that can reach the address listened on "
       "(127.0.0.1; setting ListenAddress)"},
      {"UnknownHash", "WebUsers=admin:$6$salt$hash",
       "Error: The setting WebUsers cannot be used: the hash of admin is neither bcrypt ($2b$) nor yescrypt ($y$); "
       "make one with mkpasswd -m yescrypt or mkpasswd -m bcrypt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSettings(std::string(c.Ini) + "\n");
    {
      TZarudez service({Home.Path(), Clock});
      EXPECT_THROW(service.ServiceStart(), std::runtime_error);
    }
    const std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(texts.back(), c.Logged);
    // The settings are checked before the networks are logged, the snapshot read or usage.db made.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Error"); }),
              1);
    EXPECT_FALSE(std::filesystem::exists(Home / "usage.db"));
    EXPECT_FALSE(std::filesystem::exists(Home / "traffic.txt"));
    std::filesystem::remove(Home / "Flowkeeper.log");
  }
}

TEST_F(AccessStartTest, AKeyEveryUserMayReadEndsTheStart) {
  const testsupport::TestCertificate made = testsupport::MakeTestCertificate(Home / "tls", "service");
  std::filesystem::permissions(made.Key, std::filesystem::perms(0644));
  WriteSettings("TlsCertificate=" + made.Certificate.string() + "\nTlsKey=" + made.Key.string() + "\n");
  {
    TZarudez service({Home.Path(), Clock});
    EXPECT_THROW(service.ServiceStart(), std::runtime_error);
  }
  EXPECT_EQ(LogTexts().back(), "Error: The TLS key " + made.Key.string() +
                                   " may be read by every user of this machine: make it the owner's (and the service "
                                   "group's) alone, for example chmod 640");
  EXPECT_FALSE(std::filesystem::exists(Home / "usage.db"));
}

TEST_F(AccessStartTest, PeersNoKeepsNoPeersAndSaysSo) {
  WriteSettings("TrafficSource=Flow\nFlowPort=" + std::to_string(testsupport::FreePort()) + "\nPeers=No\n");
  TZarudez service({Home.Path(), Clock});
  service.ServiceStart();
  const std::string answer = testsupport::RunAndRead(
      "/usr/bin/curl", {"-s", "-w", " %{http_code}", "http://127.0.0.1:" + std::to_string(service.ServicePort()) +
                                                          "/api/peers?address=192.168.20.5"});
  service.ServiceStop();
  EXPECT_EQ(answer, R"x({"error":"peers and services are not kept on this service (setting Peers=No)"} 404)x");
}

TEST_F(AccessStartTest, PasswordsOverPlainHttpOnTheNetworkAreWarnedOfOnce) {
  WriteSettings("WebUsers=admin:" + testsupport::MkpasswdHash("yescrypt", "pw") + "\n");
  {
    TZarudez service({Home.Path(), Clock});
    service.ServiceStart();
    service.ServiceStop();
  }
  const std::vector<std::string> texts = LogTexts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("passwords cross the network") != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace flowkeeper
