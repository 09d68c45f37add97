// The device table: IPv6 address -> MAC -> monitored IPv4 host, lifetimes, the cap, early refreshes, threads.
#include "service/naming/device_table.h"

#include <gtest/gtest.h>

#include "service/log.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <thread>

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t V4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
const uint32_t kLaptop = V4(10, 0, 0, 15);
const uint32_t kPrinter = V4(10, 0, 0, 50);
const uint32_t kUpstream = V4(203, 0, 113, 1);
const MacAddress kLaptopMac = ParseMac("B8:27:EB:12:34:56").value();
const MacAddress kPrinterMac = ParseMac("00:11:22:33:44:99").value();
const MacAddress kUpstreamMac = ParseMac("00:0C:42:00:00:01").value();

Ipv6Address V6(const std::string& text) { return ParseIpv6(text).value(); }

bool InLan(uint32_t address) { return (address & 0xff000000u) == V4(10, 0, 0, 0); }

class DeviceTableTest : public testing::Test {
 protected:
  common::ManualClock Clock{46000.0};
  std::atomic<int> Refreshes{0};
  DeviceTable Table{InLan, [this] { ++Refreshes; }, Clock};
};

TEST_F(DeviceTableTest, AddressToMacToHost) {
  const std::vector<NeighbourEntry> neighbours = {
      {V6("2001:db8::ba27:ebff:fe12:3456"), kLaptopMac},
      {V6("2001:db8::5c1e:9a2b:73d4:e011"), kLaptopMac},  // a privacy address of the same device
      {V6("2001:db8::9"), kPrinterMac},
      {V6("2001:db8::77"), ParseMac("02:00:00:00:00:77").value()},  // a device without IPv4
      {V6("2001:db8:ff::1"), kUpstreamMac},
      {V6("fe80::ba27:ebff:fe12:3456"), kLaptopMac},
  };
  Table.ReadNeighbours(neighbours);
  const std::vector<Ipv4Entry> leases = {{kLaptop, kLaptopMac}};
  const std::vector<Ipv4Entry> arp = {{kPrinter, kPrinterMac}, {kUpstream, kUpstreamMac}};
  Table.ReplaceLeases(leases);
  Table.ReplaceArp(arp);
  const struct {
    const char* Name;
    std::string Address;
    std::optional<uint32_t> Owner;
  } cases[] = {
      {"stable address, MAC from a lease", "2001:db8::ba27:ebff:fe12:3456", kLaptop},
      {"privacy address of the same MAC", "2001:db8::5c1e:9a2b:73d4:e011", kLaptop},
      {"MAC from an ARP entry", "2001:db8::9", kPrinter},
      {"MAC without an IPv4 address", "2001:db8::77", std::nullopt},
      {"MAC of an address that is not monitored", "2001:db8:ff::1", std::nullopt},
      {"link-local address", "fe80::ba27:ebff:fe12:3456", std::nullopt},
      {"link-local address never listed", "febf::1", std::nullopt},
      {"address never listed", "2001:db8::1234", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Table.OwnerOf(V6(c.Address)), c.Owner);
  }
  const HostDevices devices = Table.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.at(kLaptop).Mac, "B8:27:EB:12:34:56");
  EXPECT_EQ(devices.at(kLaptop).Ipv6,
            (std::vector<std::string>{"2001:db8::ba27:ebff:fe12:3456", "2001:db8::5c1e:9a2b:73d4:e011"}));
  EXPECT_EQ(devices.at(kPrinter).Mac, "00:11:22:33:44:99");
  EXPECT_EQ(devices.at(kPrinter).Ipv6, std::vector<std::string>{"2001:db8::9"});
  EXPECT_EQ(Refreshes, 0);
}

TEST_F(DeviceTableTest, LeaseWinsOverArpAndListsAreReplacedWhole) {
  const std::vector<NeighbourEntry> neighbours = {{V6("2001:db8::1"), kLaptopMac}};
  Table.ReadNeighbours(neighbours);
  const std::vector<Ipv4Entry> arp = {{kPrinter, kLaptopMac}};
  Table.ReplaceArp(arp);
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), kPrinter);
  const std::vector<Ipv4Entry> leases = {{kLaptop, kLaptopMac}};
  Table.ReplaceLeases(leases);
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), kLaptop) << "a lease names the device's own address";
  Table.ReplaceLeases({});
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), kPrinter);
  Table.ReplaceArp({});
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), std::nullopt);
  // An address is listed under the host it was last credited to, which keeps it though its MAC is no longer known.
  const HostDevices devices = Table.Devices();
  EXPECT_FALSE(devices.contains(kLaptop));
  EXPECT_EQ(devices.at(kPrinter).Mac, "");
  EXPECT_EQ(devices.at(kPrinter).Ipv6, std::vector<std::string>{"2001:db8::1"});
}

TEST_F(DeviceTableTest, AddressesLiveADayAfterTheyWereLastListed) {
  const std::vector<Ipv4Entry> leases = {{kLaptop, kLaptopMac}};
  Table.ReplaceLeases(leases);
  const std::vector<NeighbourEntry> both = {{V6("2001:db8::1"), kLaptopMac}, {V6("2001:db8::2"), kLaptopMac}};
  const std::vector<NeighbourEntry> one = {{V6("2001:db8::2"), kLaptopMac}};
  Table.ReadNeighbours(both);
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), kLaptop);
  Clock.Advance(12h);
  Table.ReadNeighbours(one);  // ::1 left the router's table (a privacy address retired)
  Clock.Advance(12h - 1s);
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), kLaptop) << "still within 24 h of last being listed";
  Clock.Advance(2s);
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::1")), std::nullopt);
  EXPECT_EQ(Table.OwnerOf(V6("2001:db8::2")), kLaptop);
  // Both were credited just now, ::1 two seconds before ::2; each leaves the host's list 24 h after its last credit.
  EXPECT_EQ(Table.Devices().at(kLaptop).Ipv6, (std::vector<std::string>{"2001:db8::1", "2001:db8::2"}));
  Clock.Advance(24h - 1s);
  EXPECT_EQ(Table.Devices().at(kLaptop).Ipv6, std::vector<std::string>{"2001:db8::2"});
  Clock.Advance(2s);
  EXPECT_TRUE(Table.Devices().at(kLaptop).Ipv6.empty());
}

TEST_F(DeviceTableTest, TheLeastRecentlyListedAddressesMakeRoom) {
  const std::vector<Ipv4Entry> leases = {{kLaptop, kLaptopMac}};
  Table.ReplaceLeases(leases);
  const auto address = [](size_t i) {
    Ipv6Address bytes = ParseIpv6("2001:db8::").value();
    bytes[12] = static_cast<uint8_t>(i >> 24);
    bytes[13] = static_cast<uint8_t>(i >> 16);
    bytes[14] = static_cast<uint8_t>(i >> 8);
    bytes[15] = static_cast<uint8_t>(i);
    return bytes;
  };
  std::vector<NeighbourEntry> first;
  for (size_t i = 0; i < DeviceTable::kMaxAddresses; ++i) first.push_back({address(i), kLaptopMac});
  Table.ReadNeighbours(first);
  Clock.Advance(1s);
  const std::vector<NeighbourEntry> again = {{address(0), kLaptopMac}};
  Table.ReadNeighbours(again);  // address 0 is now the most recently listed
  const std::vector<NeighbourEntry> newcomers = {{address(first.size()), kLaptopMac},
                                                 {address(first.size() + 1), kLaptopMac}};
  Table.ReadNeighbours(newcomers);
  EXPECT_EQ(Table.OwnerOf(address(0)), kLaptop);
  EXPECT_EQ(Table.OwnerOf(address(1)), std::nullopt) << "the oldest made room";
  EXPECT_EQ(Table.OwnerOf(address(2)), std::nullopt);
  EXPECT_EQ(Table.OwnerOf(address(3)), kLaptop);
  EXPECT_EQ(Table.OwnerOf(address(first.size() + 1)), kLaptop);
}

TEST_F(DeviceTableTest, UnknownAddressesAskForOneRefreshEachTenSeconds) {
  const std::vector<Ipv6Address> flow = {ParseIpv6("2001:db8::1").value(), ParseIpv6("2a00::1").value()};
  Table.AddressUnknown(flow);
  Table.AddressUnknown(flow);
  EXPECT_EQ(Refreshes, 1);
  Clock.Advance(DeviceTable::kRefreshSpacing - 1ms);
  Table.AddressUnknown(flow);
  EXPECT_EQ(Refreshes, 1);
  Clock.Advance(1ms);
  Table.AddressUnknown({});  // the ask held back comes now
  Table.AddressUnknown(flow);
  EXPECT_EQ(Refreshes, 2);
}

// An address that stays unknown (the router's own) asks a few times only; a new one still gets its ask.
TEST_F(DeviceTableTest, AnAddressThatStaysUnknownStopsAsking) {
  const std::vector<Ipv6Address> router = {ParseIpv6("2001:db8::1").value(), ParseIpv6("2a00::53").value()};
  for (int second = 0; second < 120; ++second) {
    Table.AddressUnknown(router);
    Clock.Advance(1s);
  }
  EXPECT_EQ(Refreshes, DeviceTable::kAsksPerAddress);
  const std::vector<Ipv6Address> newcomer = {ParseIpv6("2001:db8::77").value(), ParseIpv6("2a00::53").value()};
  Table.AddressUnknown(newcomer);
  EXPECT_EQ(Refreshes, DeviceTable::kAsksPerAddress + 1);
  Clock.Advance(DeviceTable::kLifetime);  // a day after its last ask the router's address may ask again
  Table.AddressUnknown(router);
  EXPECT_EQ(Refreshes, DeviceTable::kAsksPerAddress + 2);
}

TEST(DeviceTableRefreshTest, AFailingRefreshIsLoggedNotThrown) {
  testsupport::TempDir dir("flowkeeper-devices");
  InstallLog(std::make_shared<TSniffLogger>(dir / "Flowkeeper.log"));
  common::ManualClock clock(46000.0);
  DeviceTable table(InLan, [] { throw std::runtime_error("Resource temporarily unavailable"); }, clock);
  EXPECT_NO_THROW(table.AddressUnknown(std::vector<Ipv6Address>{ParseIpv6("2001:db8::1").value()}));
  InstallLog(nullptr);
  EXPECT_EQ(testsupport::LogTexts(dir / "Flowkeeper.log"),
            std::vector<std::string>{"Error: Cannot start an early refresh of the router's device tables: "
                                     "Resource temporarily unavailable"});
}

// Lookups on the collector's side while a refresh replaces the tables and a page reads them.
TEST(DeviceTableConcurrencyTest, LookupsDuringRefreshes) {
  std::atomic<int> refreshes{0};
  DeviceTable table(InLan, [&] { ++refreshes; }, common::SystemClock());
  std::vector<NeighbourEntry> neighbours;
  std::vector<Ipv4Entry> leases;
  for (uint8_t i = 1; i <= 50; ++i) {
    Ipv6Address address = ParseIpv6("2001:db8::").value();
    address[15] = i;
    const MacAddress mac{2, 0, 0, 0, 0, i};
    neighbours.push_back({address, mac});
    leases.push_back({V4(10, 0, 0, i), mac});
  }
  std::atomic<bool> done{false};
  std::thread refresh([&] {
    for (int round = 0; round < 300; ++round) {
      table.ReadNeighbours(neighbours);
      table.ReplaceLeases(leases);
      table.ReplaceArp(round % 2 == 0 ? std::span<const Ipv4Entry>(leases) : std::span<const Ipv4Entry>());
    }
    done = true;
  });
  std::thread pages([&] {
    while (!done) EXPECT_LE(table.Devices().size(), neighbours.size());
  });
  size_t found = 0;
  while (!done) {
    for (const NeighbourEntry& entry : neighbours) {
      const std::optional<uint32_t> owner = table.OwnerOf(entry.Address);
      if (owner) {
        ++found;
        EXPECT_EQ(*owner, V4(10, 0, 0, entry.Address[15]));
      } else {
        table.AddressUnknown(std::span<const Ipv6Address>(&entry.Address, 1));
      }
    }
  }
  refresh.join();
  pages.join();
  for (const NeighbourEntry& entry : neighbours) EXPECT_EQ(table.OwnerOf(entry.Address), V4(10, 0, 0, entry.Address[15]));
  EXPECT_LE(refreshes, 1) << "all within 10 s";
}

}  // namespace
}  // namespace flowkeeper
