// One crediting rule: the same rows through the accounting path and through the flow fold (IPv4 and IPv6) give the same host table.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "service/flow/flow_fold.h"
#include "service/traffic/address.h"
#include "service/traffic/sniff.h"

namespace flowkeeper {
namespace {

// Every device is known: the IPv6 address 2001:db8::a.b.c.d belongs to the host a.b.c.d.
class EmbeddedOwners : public DeviceLookup {
 public:
  static Ipv6Address Of(uint32_t host) {
    Ipv6Address address{0x20, 0x01, 0x0d, 0xb8};
    for (int i = 0; i < 4; ++i) address[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(host >> (24 - 8 * i));
    return address;
  }
  std::optional<uint32_t> OwnerOf(const Ipv6Address& address) override {
    uint32_t host = 0;
    for (size_t i = 12; i < 16; ++i) host = host << 8 | address[i];
    return host;
  }
  void AddressUnknown(std::span<const Ipv6Address>) override {}
};

struct Row {
  const char* Source;
  const char* Destination;
  int64_t Bytes;
};

// Per host: sent total, received total, sent and received bytes of the poll.
using HostTable = std::map<std::string, std::tuple<int64_t, int64_t, int64_t, int64_t>>;

HostTable TableOf(const TSniff& sniff) {
  HostTable table;
  for (const LIP& host : sniff.CopyHosts()) {
    table[IPToStr(host.IP)] = {host.SendTotal, host.RecvTotal, host.SendDelta, host.RecvDelta};
  }
  return table;
}

struct Networks {
  const char* Network;
  const char* Mask;
  bool ApiMode;
};

TSniff& Prepare(TSniff& sniff, const Networks& networks) {
  sniff.AddNetwork(networks.Network, networks.Mask);
  sniff.SetApiMode(networks.ApiMode);
  return sniff;
}

// One poll of `rows` as the router's accounting table.
HostTable ByAccounting(const Networks& networks, const std::vector<Row>& rows) {
  TSniff sniff;
  Prepare(sniff, networks).ResetDeltas();
  for (const Row& row : rows) sniff.AddTraffic(StrToIP(row.Source), StrToIP(row.Destination), row.Bytes);
  sniff.PushAverages();
  return TableOf(sniff);
}

// One second of `rows` as flows (IPv4, or IPv6 between the hosts' devices) folded into the table.
HostTable ByFlows(const Networks& networks, const std::vector<Row>& rows, bool ipv6) {
  TSniff sniff;
  EmbeddedOwners owners;
  FlowFold fold(Prepare(sniff, networks).Monitored(), &owners);
  std::vector<FlowRecord> flows;
  for (const Row& row : rows) {
    FlowRecord& flow = flows.emplace_back();
    flow.Ipv6 = ipv6;
    flow.Source = StrToIP(row.Source);
    flow.Destination = StrToIP(row.Destination);
    flow.Source6 = EmbeddedOwners::Of(flow.Source);
    flow.Destination6 = EmbeddedOwners::Of(flow.Destination);
    flow.Bytes = row.Bytes;
  }
  fold.Add(flows, SteadyTime{});
  sniff.ResetDeltas();
  fold.Drain(sniff);
  sniff.PushAverages();
  return TableOf(sniff);
}

TEST(CreditingTest, AccountingRowsAndFlowsAreCreditedAlike) {
  const Networks lan{"192.168.20.0", "255.255.252.0", false};
  const Networks api{"10.0.0.0", "255.0.0.0", true};
  struct Case {
    const char* Name;
    Networks Monitored;
    std::vector<Row> Rows;
    HostTable Expected;
  };
  const Case cases[] = {
      {"a monitored source sent the bytes", lan, {{"192.168.22.7", "203.0.113.9", 1500}},
       {{"192.168.22.7", {1500, 0, 1500, 0}}}},
      {"a monitored destination received them", lan, {{"203.0.113.9", "192.168.22.7", 1500}},
       {{"192.168.22.7", {0, 1500, 0, 1500}}}},
      {"between two monitored hosts nothing", lan, {{"192.168.22.7", "192.168.21.4", 900}}, {}},
      {"between two outside hosts nothing", lan, {{"203.0.113.9", "8.8.8.8", 900}}, {}},
      {"a host ending in .255 inside the network counts", lan, {{"192.168.21.255", "203.0.113.9", 700}},
       {{"192.168.21.255", {700, 0, 700, 0}}}},
      {"the network's broadcast address does not", lan, {{"192.168.23.255", "203.0.113.9", 700}}, {}},
      {"rows of one host add up",
       lan,
       {{"192.168.20.5", "203.0.113.9", 100}, {"203.0.113.9", "192.168.20.5", 40}, {"192.168.20.5", "1.1.1.1", 20}},
       {{"192.168.20.5", {120, 40, 120, 40}}}},
      {"api mode: an address outside the networks sent", api, {{"192.168.1.5", "10.1.2.3", 300}},
       {{"192.168.1.5", {300, 0, 300, 0}}}},
      {"api mode: and received", api, {{"10.1.2.3", "192.168.1.5", 300}}, {{"192.168.1.5", {0, 300, 0, 300}}}},
      {"api mode: an address ending in .255 outside the networks does not count", api,
       {{"192.168.1.255", "10.1.2.3", 300}}, {}},
      {"api mode: between two networks' addresses nothing", api, {{"10.1.2.3", "10.9.9.9", 300}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const HostTable accounting = ByAccounting(c.Monitored, c.Rows);
    EXPECT_EQ(accounting, c.Expected);
    EXPECT_EQ(ByFlows(c.Monitored, c.Rows, false), accounting) << "IPv4 flows";
    EXPECT_EQ(ByFlows(c.Monitored, c.Rows, true), accounting) << "IPv6 flows";
  }
}

}  // namespace
}  // namespace flowkeeper
