// Datagrams captured from RouterOS routers, decoded and folded into the host table; totals worked out by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "service/flow/flow_decoder.h"
#include "service/flow/flow_fold.h"
#include "service/traffic/address.h"
#include "service/traffic/sniff.h"

namespace flowkeeper {
namespace {

constexpr uint32_t kRouter = 0x7F000001;

std::vector<uint8_t> ReadDatagram(const std::string& name) {
  std::ifstream in(std::string(FLOWKEEPER_FLOW_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Totals {
  int64_t Sent;
  int64_t Received;
  bool operator==(const Totals&) const = default;
};

// Folds `flows` as the collector would and hands them to the table as one tick does.
void FoldNow(TSniff& sniff, const std::vector<FlowRecord>& flows) {
  FlowFold fold(sniff.Monitored());
  fold.Add(flows, SteadyTime{});
  fold.Drain(sniff);
}

std::map<std::string, Totals> HostTotals(TSniff& sniff) {
  std::map<std::string, Totals> out;
  for (const LIP& host : sniff.CopyHosts()) out[IPToStr(host.IP)] = {host.SendTotal, host.RecvTotal};
  return out;
}

TEST(RouterOsDatagrams, IpfixIpv4RecordsCreditTheLanHostsIncludingNatDownloads) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  ASSERT_EQ(decoder.Decode(kRouter, ReadDatagram("routeros-6.39-ipfix-templates.bin"), flows).Problem, nullptr);
  const DatagramResult result = decoder.Decode(kRouter, ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin"), flows);
  ASSERT_EQ(result.Problem, nullptr);
  ASSERT_EQ(flows.size(), 28u);
  EXPECT_EQ(IPToStr(flows[0].Source), "10.10.8.197");
  EXPECT_EQ(IPToStr(flows[0].PostNatSource), "192.168.230.216");
  EXPECT_EQ(IPToStr(flows[0].Destination), "192.168.128.17");
  EXPECT_EQ(flows[0].Bytes, 152);

  TSniff sniff;
  sniff.AddNetwork("10.10.0.0", "255.255.0.0");
  FoldNow(sniff, flows);
  // Record 2 goes from 192.168.35.143 to the router's public address
  // 192.168.230.216; only its post-NAT destination names 10.10.6.11.
  const std::map<std::string, Totals> expected = {
      {"10.10.8.220", {79724, 3539}}, {"10.10.6.11", {2233, 502}}, {"10.10.6.1", {825, 0}},
      {"10.10.7.1", {825, 0}},        {"10.10.8.1", {825, 0}},     {"10.10.10.1", {825, 0}},
      {"10.10.8.105", {784, 433}},    {"10.10.8.34", {504, 504}},  {"10.10.7.11", {196, 206}},
      {"10.10.8.197", {152, 152}},
  };
  EXPECT_EQ(HostTotals(sniff), expected);
}

TEST(RouterOsDatagrams, IpfixIpv6RecordsCarryTheirAddressesAndTheirPaddingIsSkipped) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  decoder.Decode(kRouter, ReadDatagram("routeros-6.39-ipfix-templates.bin"), flows);
  const DatagramResult result = decoder.Decode(kRouter, ReadDatagram("routeros-6.39-ipfix-data-ipv6.bin"), flows);
  ASSERT_EQ(result.Problem, nullptr);
  EXPECT_EQ(result.Ipv6Records, 18u);
  EXPECT_EQ(result.Ipv6Bytes, 8225);
  ASSERT_EQ(flows.size(), 18u);
  int64_t bytes = 0;
  for (const FlowRecord& flow : flows) {
    EXPECT_TRUE(flow.Ipv6);
    EXPECT_NE(flow.Source6, Ipv6Address{});
    EXPECT_NE(flow.Destination6, Ipv6Address{});
    bytes += flow.Bytes;
  }
  EXPECT_EQ(bytes, 8225);
  // Without a device lookup the table stays as it was.
  TSniff sniff;
  sniff.SetApiMode(true);
  FoldNow(sniff, flows);
  EXPECT_EQ(sniff.HostCount(), 0);
}

TEST(RouterOsDatagrams, DataBeforeTheTemplatesIsDroppedAndCounted) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  const DatagramResult result = decoder.Decode(kRouter, ReadDatagram("routeros-6.39-ipfix-data-ipv4.bin"), flows);
  EXPECT_EQ(result.Problem, nullptr);
  EXPECT_EQ(result.SetsWithoutTemplate, 1u);
  EXPECT_TRUE(flows.empty());
}

TEST(RouterOsDatagrams, NetflowV5RecordsFoldIntoTheHostTable) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  const DatagramResult result = decoder.Decode(kRouter, ReadDatagram("routeros-netflow-v5.bin"), flows);
  ASSERT_EQ(result.Problem, nullptr);
  ASSERT_EQ(flows.size(), 30u);
  TSniff sniff;
  sniff.AddNetwork("192.168.0.0", "255.255.255.0");
  FoldNow(sniff, flows);
  // 192.168.0.132 to 192.168.0.113 stays inside the network: not counted.
  const std::map<std::string, Totals> expected = {
      {"192.168.0.1", {1112, 11992}}, {"192.168.0.33", {4783, 6271}}, {"192.168.0.98", {0, 1379}},
      {"192.168.0.49", {1394, 754}},  {"192.168.0.81", {974, 104}},   {"192.168.0.130", {124, 181}},
      {"192.168.0.34", {0, 180}},     {"192.168.0.145", {240, 160}},  {"192.168.0.17", {80, 104}},
      {"192.168.0.97", {180, 80}},    {"192.168.0.129", {248, 0}},    {"192.168.0.35", {192, 0}},
      {"192.168.0.131", {160, 0}},
  };
  EXPECT_EQ(HostTotals(sniff), expected);
}

}  // namespace
}  // namespace flowkeeper
