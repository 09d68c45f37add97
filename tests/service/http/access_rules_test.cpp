// Tests of the pieces of who may look: networks, the Host check, Basic credentials, the login throttle and cache, password hashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "service/http/host_check.h"
#include "service/http/login_cache.h"
#include "service/http/login_throttle.h"
#include "service/http/network_prefix.h"
#include "service/http/web_login.h"
#include "service/http/web_users.h"
#include "tests/service/http/password_hash.h"

namespace flowkeeper {
namespace {

namespace ip = boost::asio::ip;
using std::chrono::milliseconds;

TEST(NetworkPrefixTest, MatchesClientsOfBothFamilies) {
  struct Case {
    const char* Network;
    const char* Client;
    bool Contains;
  };
  const Case cases[] = {
      {"192.168.20.0/22", "192.168.23.255", true},
      {"192.168.20.0/22", "192.168.24.0", false},
      {"192.168.020.0/22", "192.168.21.7", true},     // leading zeros read as decimal, as in every setting
      {"10.0.0.5", "10.0.0.5", true},                 // one address
      {"10.0.0.5", "10.0.0.6", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},            // an IPv4 network never admits an IPv6 client
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},        // an IPv4 client on an IPv6 socket
      {"10.0.0.0/8", "::ffff:11.1.2.3", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"::/0", "10.0.0.1", true},                     // every address, IPv4 included
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"::1", "::1", true},
      {"::ffff:10.0.0.0/104", "10.200.0.1", true},    // an IPv4-mapped network is the IPv4 network
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Network) + " " + c.Client);
    EXPECT_EQ(NetworkPrefix::Parse(c.Network).Contains(ip::make_address(c.Client)), c.Contains);
  }
}

TEST(NetworkPrefixTest, RefusesWhatIsNoNetworkWithTheReason) {
  struct Case {
    const char* Text;
    const char* Reason;
  };
  const Case cases[] = {
      {"192.168.20.1/22", "bits set beyond its prefix length (192.168.20.0/22 is the network)"},
      {"2001:db8::1/32", "(2001:db8::/32 is the network)"},
      {"10.0.0.0/33", "not a number from 0 to 32"},
      {"2001:db8::/129", "from 0 to 128"},
      {"10.0.0.0/", "not a number"},
      {"10.0.0.0/8x", "not a number"},
      {"10.0.0.0/-1", "not a number"},
      {"10.0.0/8", "is no network like"},
      {"example.net/24", "is no network like"},
      {"", "is no network like"},
      {"fe80::1%eth0/64", "is no network like"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      NetworkPrefix::Parse(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
    }
  }
}

TEST(NetworkPrefixTest, AnEmptyAllowListAdmitsEveryoneAndAListOnlyItsNetworks) {
  EXPECT_TRUE(AllowList().Admits(ip::make_address("203.0.113.1")));
  const AllowList allow({NetworkPrefix::Parse("192.168.20.0/22"), NetworkPrefix::Parse("2001:db8::/32")});
  EXPECT_TRUE(allow.Admits(ip::make_address("192.168.21.1")));
  EXPECT_TRUE(allow.Admits(ip::make_address("2001:db8::7")));
  EXPECT_FALSE(allow.Admits(ip::make_address("127.0.0.1")));
  // Who can reach a listened address: loopback only from loopback, a wildcard from its family.
  EXPECT_FALSE(allow.AdmitsSomeOf(NetworkPrefix::ClientsOf(ip::make_address("127.0.0.1"), false)));
  EXPECT_TRUE(allow.AdmitsSomeOf(NetworkPrefix::ClientsOf(ip::make_address("0.0.0.0"), false)));
  EXPECT_TRUE(AllowList({NetworkPrefix::Parse("127.0.0.2")})
                  .AdmitsSomeOf(NetworkPrefix::ClientsOf(ip::make_address("127.0.0.1"), false)));
  EXPECT_FALSE(AllowList({NetworkPrefix::Parse("2001:db8::/32")})
                   .AdmitsSomeOf(NetworkPrefix::ClientsOf(ip::make_address("0.0.0.0"), false)));
  EXPECT_TRUE(AllowList({NetworkPrefix::Parse("10.0.0.0/8")})
                  .AdmitsSomeOf(NetworkPrefix::ClientsOf(ip::make_address("::"), true)));
}

TEST(HostCheckTest, AnswersAddressesLocalhostAndListedNamesOnly) {
  const std::vector<std::string> names{"monitor.office.lan", "flowkeeper"};
  struct Case {
    const char* Host;
    bool Allowed;
  };
  const Case cases[] = {
      {"192.168.20.10", true},          {"192.168.20.10:8080", true},
      {"[::1]:8080", true},             {"[2001:db8::1]", true},
      {"localhost", true},              {"LOCALHOST:80", true},
      {"localhost.", true},             {"", true},  // no Host: an HTTP/1.0 client, never a browser
      {"monitor.office.lan", true},     {"Monitor.Office.LAN.:8080", true},
      {"flowkeeper", true},             {"attacker.example", false},
      {"monitor.office.lan.attacker.example", false},
      {"localhost.attacker.example", false},
      {"::1", false},                   // an IPv6 literal goes in brackets
      {"[127.0.0.1]", false},           {"[::1", false},
      {"[::1]x", false},                {"2130706433", false},  // not a literal the browser would send
      {"192.168.20.10:80:80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    EXPECT_EQ(HostAllowed(c.Host, names), c.Allowed);
  }
  EXPECT_TRUE(HostAllowed("anything.example", {"*"}));
}

TEST(BasicCredentialsTest, ReadsUserAndPassword) {
  struct Case {
    const char* Header;
    const char* User;      // null: refused
    const char* Password;
  };
  const Case cases[] = {
      {"Basic YWRtaW46c2VjcmV0", "admin", "secret"},
      {"basic YWRtaW46c2VjcmV0", "admin", "secret"},
      {"Basic YTpiOmM=", "a", "b:c"},  // the password may hold a colon
      {"Basic OnB3", "", "pw"},
      {"Basic YWRtaW4=", nullptr, nullptr},  // no colon
      {"Bearer YWRtaW46c2VjcmV0", nullptr, nullptr},
      {"Basic", nullptr, nullptr},
      {"Basic YWRtaW46c2VjcmV", nullptr, nullptr},  // not whole groups of four
      {"Basic !!!!", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Header);
    const std::optional<BasicCredentials> credentials = ParseBasic(c.Header);
    ASSERT_EQ(credentials.has_value(), c.User != nullptr);
    if (!credentials) continue;
    EXPECT_EQ(credentials->User, c.User);
    EXPECT_EQ(credentials->Password, c.Password);
  }
}

TEST(LoginThrottleTest, FailuresDelayTheNextAttemptsFromTheSameAddressOnly) {
  LoginThrottle throttle;
  const auto start = LoginThrottle::Clock::time_point{} + std::chrono::hours(1);
  const auto attacker = ip::make_address("192.168.20.66");
  const auto neighbour = ip::make_address("192.168.20.67");
  EXPECT_EQ(throttle.Attempt(attacker, start), LoginThrottle::Clock::duration::zero());
  throttle.Failed(attacker, start);
  // The next attempt waits for the delay after the failure; one right after it waits its turn behind.
  EXPECT_EQ(throttle.Attempt(attacker, start), milliseconds(500));
  EXPECT_EQ(throttle.Attempt(attacker, start), milliseconds(1000));
  EXPECT_EQ(throttle.Attempt(neighbour, start), LoginThrottle::Clock::duration::zero());
  // The delay grows with the failures and stops at its cap.
  EXPECT_EQ(LoginThrottle::Delay(2), milliseconds(1000));
  EXPECT_EQ(LoginThrottle::Delay(5), milliseconds(8000));
  EXPECT_EQ(LoginThrottle::Delay(6), LoginThrottle::kLongestDelay);
  EXPECT_EQ(LoginThrottle::Delay(1000), LoginThrottle::kLongestDelay);
  // Turns booked beyond the longest wait are refused without a hash.
  for (int i = 0; i < 20; ++i) throttle.Failed(attacker, start);
  bool refused = false;
  for (int i = 0; i < 10 && !refused; ++i) refused = !throttle.Attempt(attacker, start).has_value();
  EXPECT_TRUE(refused);
  // A right password clears the record; an old record is forgotten.
  throttle.Succeeded(attacker);
  EXPECT_EQ(throttle.Attempt(attacker, start), LoginThrottle::Clock::duration::zero());
  throttle.Failed(neighbour, start);
  EXPECT_EQ(throttle.Attempt(neighbour, start + LoginThrottle::kForget), LoginThrottle::Clock::duration::zero());
}

TEST(LoginThrottleTest, AnIpv6NetworkOf64BitsIsOneClient) {
  LoginThrottle throttle;
  const auto now = LoginThrottle::Clock::time_point{} + std::chrono::hours(1);
  throttle.Failed(ip::make_address("2001:db8:1:2::1"), now);
  EXPECT_EQ(throttle.Attempt(ip::make_address("2001:db8:1:2:ffff::9"), now), milliseconds(500));
  EXPECT_EQ(throttle.Attempt(ip::make_address("2001:db8:1:3::1"), now), LoginThrottle::Clock::duration::zero());
  // An IPv4 client seen on an IPv6 socket is its IPv4 address.
  throttle.Failed(ip::make_address("::ffff:10.0.0.1"), now);
  EXPECT_EQ(throttle.Attempt(ip::make_address("10.0.0.1"), now), milliseconds(500));
}

TEST(LoginCacheTest, KeepsAVerifiedHeaderForFiveMinutes) {
  LoginCache cache;
  const auto now = LoginCache::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(cache.Known("Basic YWRtaW46c2VjcmV0", now));
  cache.Remember("Basic YWRtaW46c2VjcmV0", now);
  EXPECT_TRUE(cache.Known("Basic YWRtaW46c2VjcmV0", now + std::chrono::minutes(4)));
  EXPECT_FALSE(cache.Known("Basic YWRtaW46c2VjcmV1", now));
  EXPECT_FALSE(cache.Known("Basic YWRtaW46c2VjcmV0", now + LoginCache::kKeep));
}

TEST(LoginCacheTest, AFullCacheMakesRoomForTheNewest) {
  LoginCache cache;
  const auto now = LoginCache::Clock::time_point{} + std::chrono::hours(1);
  for (std::size_t i = 0; i < LoginCache::kMostEntries + 10; ++i) {
    cache.Remember("Basic " + std::to_string(i), now + milliseconds(i));
  }
  EXPECT_FALSE(cache.Known("Basic 0", now + milliseconds(20000)));
  EXPECT_TRUE(cache.Known("Basic " + std::to_string(LoginCache::kMostEntries + 9), now + milliseconds(20000)));
}

TEST(WebUsersTest, VerifiesPasswordsAgainstHashesMadeByMkpasswd) {
  for (const char* method : {"yescrypt", "bcrypt"}) {
    SCOPED_TRACE(method);
    const std::string hash = testsupport::MkpasswdHash(method, "right horse");
    const WebUsers users = WebUsers::Parse("admin:" + hash + ", guest:" + testsupport::MkpasswdHash(method, "other"));
    EXPECT_TRUE(users.Verify("admin", "right horse"));
    EXPECT_FALSE(users.Verify("admin", "wrong horse"));
    EXPECT_FALSE(users.Verify("admin", ""));
    EXPECT_FALSE(users.Verify("guest", "right horse"));  // another user's password
    EXPECT_TRUE(users.Verify("guest", "other"));
    EXPECT_FALSE(users.Verify("nobody", "right horse"));
  }
}

TEST(WebUsersTest, RefusesUsersItCannotCheckWithTheReason) {
  const std::string hash = testsupport::MkpasswdHash("yescrypt", "pw");
  struct Case {
    std::string Text;
    const char* Reason;
  };
  const Case cases[] = {
      {"admin", "is not NAME:HASH"},
      {":" + hash, "is not NAME:HASH"},
      {"admin:", "is not NAME:HASH"},
      {"admin:$6$salt$abcdef", "neither bcrypt ($2b$) nor yescrypt ($y$)"},
      {"admin:secret", "neither bcrypt"},
      {"admin:" + hash.substr(0, hash.size() - 5), "is malformed"},
      {"admin:$2b$04$tooshort", "is malformed"},
      {"admin:" + hash + ",admin:" + hash, "given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      WebUsers::Parse(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(WebUsers::Parse("").Empty());
}

}  // namespace
}  // namespace flowkeeper
