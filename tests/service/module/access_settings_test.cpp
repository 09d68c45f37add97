// The settings of who may look: defaults, every key read, and the values refused with their reasons.
#include "service/module/access_settings.h"

#include <gtest/gtest.h>

#include "tests/service/http/password_hash.h"

namespace flowkeeper {
namespace {

namespace ip = boost::asio::ip;

TEST(AccessSettingsTest, NoKeysListenOnEveryIpv4AddressForEveryoneWithoutALogin) {
  const AccessSettings settings = AccessSettings::Read(common::IniFile::Parse(""));
  EXPECT_EQ(settings.Rules.ListenAddresses, std::vector<ip::address>{ip::address_v4::any()});
  EXPECT_TRUE(settings.Rules.Allow.Empty());
  EXPECT_TRUE(settings.Rules.CheckHost);
  EXPECT_TRUE(settings.Rules.ServerNames.empty());
  EXPECT_TRUE(settings.Rules.Users->Empty());
  EXPECT_TRUE(settings.KeepPeers);
  EXPECT_FALSE(settings.ClearPasswordWarning.has_value());
}

TEST(AccessSettingsTest, EveryKeyIsRead) {
  const std::string hash = testsupport::MkpasswdHash("bcrypt", "pw");
  const AccessSettings settings = AccessSettings::Read(common::IniFile::Parse(
      "[Settings]\nListenAddress=192.168.20.10, ::1\nAllowFrom=192.168.20.0/22, 2001:db8::/32\n"
      "ServerNames=monitor.office.lan, flowkeeper\nWebUsers=admin:" + hash + "\nWebPublic=/metrics\nPeers=no\n"));
  EXPECT_EQ(settings.Rules.ListenAddresses,
            (std::vector<ip::address>{ip::make_address("192.168.20.10"), ip::make_address("::1")}));
  EXPECT_TRUE(settings.Rules.Allow.Admits(ip::make_address("192.168.22.1")));
  EXPECT_TRUE(settings.Rules.Allow.Admits(ip::make_address("2001:db8::5")));
  EXPECT_FALSE(settings.Rules.Allow.Admits(ip::make_address("10.0.0.1")));
  EXPECT_EQ(settings.Rules.ServerNames, (std::vector<std::string>{"monitor.office.lan", "flowkeeper"}));
  EXPECT_TRUE(settings.Rules.Users->Verify("admin", "pw"));
  EXPECT_EQ(settings.Rules.PublicPaths, std::vector<std::string>{"/metrics"});
  EXPECT_FALSE(settings.KeepPeers);
  // Passwords in the clear on a network address: the start warns.
  EXPECT_TRUE(settings.ClearPasswordWarning.has_value());
}

TEST(AccessSettingsTest, PasswordsOnLoopbackAloneNeedNoWarning) {
  const AccessSettings settings = AccessSettings::Read(common::IniFile::Parse(
      "[Settings]\nListenAddress=127.0.0.1,::1\nWebUsers=admin:" + testsupport::MkpasswdHash("yescrypt", "pw") + "\n"));
  EXPECT_FALSE(settings.ClearPasswordWarning.has_value());
}

TEST(AccessSettingsTest, BadValuesAreRefusedWithTheSettingAndTheReason) {
  struct Case {
    const char* Name;
    const char* Ini;
    const char* Message;
  };
  const Case cases[] = {
      {"ListenAddressNoAddress", "ListenAddress=localhost",
       "The setting ListenAddress cannot be used: \"localhost\" is not an address like 127.0.0.1 or ::1"},
      {"AllowFromMalformed", "AllowFrom=192.168.20.0/33",
       "The setting AllowFrom cannot be used: \"192.168.20.0/33\" has a prefix length that is not a number from 0 to "
       "32"},
      {"AllowFromHostBits", "AllowFrom=192.168.20.1/22",
       "The setting AllowFrom cannot be used: \"192.168.20.1/22\" has address bits set beyond its prefix length "
       "(192.168.20.0/22 is the network)"},
      {"AllowFromExcludesTheListenedAddress", "ListenAddress=127.0.0.1\nAllowFrom=192.168.20.0/22",
       "The setting AllowFrom cannot be used: it admits no client that can reach the address listened on (127.0.0.1; "
       "setting ListenAddress)"},
      {"AllowFromOtherFamilyOnly", "AllowFrom=2001:db8::/32",
       "The setting AllowFrom cannot be used: it admits no client that can reach the address listened on (0.0.0.0; "
       "setting ListenAddress)"},
      {"WebUsersUnknownHash", "WebUsers=admin:$1$abc$def",
       "The setting WebUsers cannot be used: the hash of admin is neither bcrypt ($2b$) nor yescrypt ($y$); make one "
       "with mkpasswd -m yescrypt or mkpasswd -m bcrypt"},
      {"WebUsersNoHash", "WebUsers=admin", "The setting WebUsers cannot be used: \"admin\" is not NAME:HASH"},
      {"WebPublicNoPath", "WebPublic=metrics",
       "The setting WebPublic cannot be used: \"metrics\" is not a path like /metrics"},
      {"PeersNeitherYesNorNo", "Peers=off", "The setting Peers cannot be used: \"off\" is neither Yes nor No"},
      {"TlsKeyAlone", "TlsKey=/etc/flowkeeper/monitor.key",
       "The setting TlsCertificate cannot be used: TLS needs both TlsCertificate and TlsKey (PEM files)"},
      {"TlsCertificateMissing", "TlsCertificate=/nonexistent/monitor.pem\nTlsKey=/nonexistent/monitor.key",
       "Cannot read the TLS certificate /nonexistent/monitor.pem: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      AccessSettings::Read(common::IniFile::Parse(std::string("[Settings]\n") + c.Ini + "\n"));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
}

}  // namespace
}  // namespace flowkeeper
