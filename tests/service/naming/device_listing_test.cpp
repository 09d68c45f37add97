// The router's IPv6 neighbour, ARP and lease listings read as address -> MAC pairs: the router's own forms and odd ones.
#include "service/naming/device_listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/naming/print_detail.h"

namespace flowkeeper {
namespace {

using namespace std::string_literals;

std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(FLOWKEEPER_NAMING_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

MacAddress Mac(const std::string& text) { return ParseMac(text).value(); }
Ipv6Address V6(const std::string& text) { return ParseIpv6(text).value(); }
constexpr uint32_t V4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(DeviceListingTest, RoutersNeighbourListing) {
  // Entry 3 has no MAC yet; entry 5 failed but still names its last MAC; link-local entries stay (the table drops them).
  const std::vector<NeighbourEntry> expected = {
      {V6("fe80::ba27:ebff:fe12:3456"), Mac("B8:27:EB:12:34:56")},
      {V6("2001:db8:20:1:ba27:ebff:fe12:3456"), Mac("B8:27:EB:12:34:56")},
      {V6("2001:db8:20:1:5c1e:9a2b:73d4:e011"), Mac("B8:27:EB:12:34:56")},
      {V6("fe80::20c:42ff:fe00:1"), Mac("00:0C:42:00:00:01")},
      {V6("2001:db8:20:1:a8b:cdff:fe01:203"), Mac("0A:8B:CD:01:02:03")},
  };
  EXPECT_EQ(ParseNeighbours(Fixture("ipv6-neighbor-print-detail.txt")), expected);
}

TEST(DeviceListingTest, RoutersArpListing) {
  const std::vector<Ipv4Entry> expected = {
      {V4(192, 168, 20, 15), Mac("B8:27:EB:12:34:56")},
      {V4(192, 168, 20, 100), Mac("0A:8B:CD:01:02:03")},
      {V4(192, 168, 20, 50), Mac("00:11:22:33:44:99")},
      {V4(203, 0, 113, 1), Mac("00:0C:42:00:00:01")},
  };
  EXPECT_EQ(ParseIpv4Devices(Fixture("arp-print-detail.txt")), expected);
}

TEST(DeviceListingTest, LeaseListingKeepsMacAddresses) {
  const std::vector<Ipv4Entry> entries = ParseIpv4Devices(Fixture("leases.txt"));
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], (Ipv4Entry{V4(10, 0, 0, 20), Mac("00:11:22:33:44:55")}));
  EXPECT_EQ(entries[1], (Ipv4Entry{V4(10, 0, 0, 3), Mac("00:11:22:33:44:66")}));
}

TEST(DeviceListingTest, OddRecords) {
  const std::string mac = "02:00:00:00:00:01";
  const struct {
    const char* Name;
    std::string Output;
    size_t Count;  // entries read, each 10.0.0.1 -> mac
  } cases[] = {
      {"plain LF line ends", " 0 D address=10.0.0.1 mac-address=" + mac + "\n\n", 1},
      {"keys in another order", " 0 mac-address=" + mac + " interface=bridge address=10.0.0.1\r\n\r\n", 1},
      {"keys in capitals", " 0 ADDRESS=10.0.0.1 MAC-Address=" + mac + "\r\n\r\n", 1},
      {"quoted values", " 0 address=\"10.0.0.1\" mac-address=\"" + mac + "\" comment=\"a b\"\r\n\r\n", 1},
      {"continuation lines", " 0\r\n   address=10.0.0.1\r\n   mac-address=" + mac + "\r\n\r\n", 1},
      {"extra keys", " 0 address=10.0.0.1 mac-address=" + mac + " new-key=x dhcp=yes\r\n\r\n", 1},
      {"other flag letters", " 0 HDCPZ address=10.0.0.1 mac-address=" + mac + "\r\n\r\n", 1},
      {"flags split into words", "12 D C address=10.0.0.1 mac-address=" + mac + "\r\n\r\n", 1},
      {"lower-case MAC with dashes", " 0 address=10.0.0.1 mac-address=02-00-00-00-00-01\r\n\r\n", 1},
      {"comment mark after the number", " 0 ;;; X marks it\r\n   address=10.0.0.1 mac-address=" + mac + "\r\n\r\n", 1},
      {"two entries", " 0 address=10.0.0.1 mac-address=" + mac + "\r\n\r\n 1 address=10.0.0.1 mac-address=" + mac +
                          "\r\n\r\n",
       2},
      {"disabled entry", " 0 X address=10.0.0.1 mac-address=" + mac + "\r\n\r\n", 0},
      {"invalid entry", " 0 ID address=10.0.0.1 mac-address=" + mac + "\r\n\r\n", 0},
      {"no mac-address", " 0 D address=10.0.0.1 interface=bridge\r\n\r\n", 0},
      {"empty mac-address", " 0 address=10.0.0.1 mac-address=\"\"\r\n\r\n", 0},
      {"short MAC", " 0 address=10.0.0.1 mac-address=02:00:00:00:00\r\n\r\n", 0},
      {"MAC with a bad digit", " 0 address=10.0.0.1 mac-address=02:00:00:00:00:0g\r\n\r\n", 0},
      {"active-mac-address alone", " 0 address=10.0.0.1 active-mac-address=" + mac + "\r\n\r\n", 0},
      {"address not IPv4", " 0 address=10.0.0 mac-address=" + mac + "\r\n\r\n", 0},
      {"record not closed by an empty line", " 0 address=10.0.0.1 mac-address=" + mac + "\r\n", 0},
      {"nothing", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Ipv4Entry> entries = ParseIpv4Devices(c.Output);
    ASSERT_EQ(entries.size(), c.Count);
    for (const Ipv4Entry& entry : entries) EXPECT_EQ(entry, (Ipv4Entry{V4(10, 0, 0, 1), Mac(mac)}));
  }
}

TEST(DeviceListingTest, NeighbourAddressesMustBeIpv6) {
  const std::string output =
      " 0 address=10.0.0.1 mac-address=02:00:00:00:00:01\r\n\r\n"
      " 1 address=2001:db8::zz mac-address=02:00:00:00:00:01\r\n\r\n"
      " 2 address=2001:DB8::1 mac-address=02:00:00:00:00:01 status=\"reachable\"\r\n\r\n";
  const std::vector<NeighbourEntry> expected = {{V6("2001:db8::1"), Mac("02:00:00:00:00:01")}};
  EXPECT_EQ(ParseNeighbours(output), expected);
}

TEST(DeviceListingTest, RecordFlags) {
  const struct {
    const char* Name;
    std::vector<std::string> Items;
    std::string Flags;
  } cases[] = {
      {"number and letters", {"0", "HDC", "address=1"}, "HDC"},
      {"no flags", {"0", "address=1"}, ""},
      {"legend before the number",
       {"Flags:", "X", "-", "disabled", "I", "-", "invalid", "0", "D", "address=1"},
       "D"},
      {"letters in several words", {"3", "D", "C", "address=1"}, "DC"},
      {"comment ends the flags", {"0", "X", ";;;", "DISABLED", "BY", "ME", "address=1"}, "X"},
      {"no number", {"X", "address=1"}, ""},
      {"mixed case word is no flag", {"0", "Xy", "D", "address=1"}, "D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RecordFlags(c.Items), c.Flags);
  }
}

TEST(DeviceListingTest, TextForms) {
  EXPECT_EQ(MacText(Mac("b8:27:eb:12:34:5f")), "B8:27:EB:12:34:5F");
  EXPECT_EQ(Ipv6Text(V6("2001:0db8:0000:0000:0000:0000:0000:0001")), "2001:db8::1");
  EXPECT_FALSE(ParseMac("02:00:00:00:00:01:"));
  EXPECT_FALSE(ParseMac("02:00:00:00:00+01"));
  EXPECT_FALSE(ParseMac("+2:00:00:00:00:01"));
}

}  // namespace
}  // namespace flowkeeper
