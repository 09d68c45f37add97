// The simulator's flow export read back by the decoder: every version, NAT fields, templates, sequences.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "service/flow/flow_decoder.h"
#include "tools/routersim/flow_cache.h"
#include "tools/routersim/flow_encoder.h"
#include "tools/routersim/flow_export.h"

namespace flowkeeper {
namespace {

using routersim::SimFlow;

TEST(RoutersimFlowExport, RowsBecomeNatdFlows) {
  const std::vector<routersim::Network> lan = routersim::ParseNetworks("192.168.20.0/22");
  const std::vector<SimFlow> flows =
      routersim::RowsToFlows("192.168.20.5 203.0.113.9 1000 2\r\n203.0.113.9 192.168.20.5 6000000000 9\r\n", lan, true);
  ASSERT_EQ(flows.size(), 3u) << "a row over 4 GiB is split";
  EXPECT_EQ(flows[0].Source, 0xC0A81405u);
  EXPECT_EQ(flows[0].PostNatSource, routersim::kPublicAddress);
  EXPECT_EQ(flows[1].Destination, routersim::kPublicAddress);
  EXPECT_EQ(flows[1].PostNatDestination, 0xC0A81405u);
  EXPECT_EQ(uint64_t{flows[1].Bytes} + flows[2].Bytes, 6000000000u);
}

TEST(RoutersimFlowExport, EveryVersionDecodesToTheSameFlowsSampledOrNot) {
  for (const auto& [version, sampling] : {std::pair(5, 1u), std::pair(9, 1u), std::pair(10, 1u), std::pair(5, 100u),
                                          std::pair(9, 100u), std::pair(10, 100u)}) {
    SCOPED_TRACE(std::to_string(version) + " sampling " + std::to_string(sampling));
    std::vector<SimFlow> flows;
    for (uint32_t i = 0; i < 1000; ++i) {
      flows.push_back({0xC0A81400 + i, 0xCB007109, 0xC6120001, 0xCB007109, 100 + i, 1});
    }
    routersim::FlowEncoder encoder(version, 0, sampling);
    std::vector<std::vector<uint8_t>> datagrams;
    encoder.Encode(flows, 5000, datagrams);
    encoder.Encode(flows, 6000, datagrams);
    FlowDecoder decoder{common::SystemClock()};
    std::vector<FlowRecord> decoded;
    DatagramResult total;
    for (const std::vector<uint8_t>& datagram : datagrams) {
      const DatagramResult result = decoder.Decode(0x7F000001, datagram, decoded);
      ASSERT_EQ(result.Problem, nullptr);
      EXPECT_LE(datagram.size(), 1472u) << "fits a 1500-byte MTU";
      total.LostRecords += result.LostRecords + result.LostDatagrams;
      total.SetsWithoutTemplate += result.SetsWithoutTemplate;
      // RouterOS's little-endian interval, taken by the plausibility rule.
      EXPECT_EQ(result.OddInterval.has_value(), sampling > 1 && version != 5);
    }
    EXPECT_EQ(total.LostRecords, 0u);
    EXPECT_EQ(total.SetsWithoutTemplate, 0u);
    ASSERT_EQ(decoded.size(), 2000u);
    EXPECT_EQ(decoded[7].Source, 0xC0A81407u);
    EXPECT_EQ(decoded[7].Bytes, 107 * int64_t{sampling});
    EXPECT_EQ(decoded[7].HasPostNatSource, version != 5);
  }
}

TEST(RoutersimFlowExport, TheTemplateComesAgainEveryTwentyDatagrams) {
  routersim::FlowEncoder encoder(10);
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<SimFlow> flows(25 * 21, SimFlow{1, 2, 1, 2, 10, 1});
  encoder.Encode(flows, 1000, datagrams);
  ASSERT_GE(datagrams.size(), 21u);
  // A fresh decoder that missed the first datagram learns the template from the 21st.
  FlowDecoder late{common::SystemClock()};
  std::vector<FlowRecord> decoded;
  EXPECT_EQ(late.Decode(1, datagrams[1], decoded).SetsWithoutTemplate, 1u);
  EXPECT_EQ(late.Decode(1, datagrams[20], decoded).SetsWithoutTemplate, 0u);
  EXPECT_FALSE(decoded.empty());
}

TEST(RoutersimFlowExport, HostsOfEvenAddressTalkIpv6AndDecodeWithTheirAddresses) {
  const std::vector<routersim::Network> lan = routersim::ParseNetworks("192.168.20.0/22");
  const std::vector<SimFlow> flows = routersim::RowsToFlows(
      "192.168.20.4 203.0.113.9 1000 2\n203.0.113.9 192.168.20.4 3000 3\n192.168.20.5 203.0.113.9 500 1\n"
      "192.168.20.4 192.168.20.6 70 1\n",
      lan, true, true);
  ASSERT_EQ(flows.size(), 4u);
  EXPECT_TRUE(flows[0].Ipv6);
  EXPECT_EQ(flows[0].Source6, routersim::HostIpv6(0xC0A81404));
  EXPECT_EQ(flows[1].Destination6, routersim::HostIpv6(0xC0A81404));
  EXPECT_FALSE(flows[2].Ipv6) << "odd address: IPv4 only";
  EXPECT_EQ(flows[2].PostNatSource, routersim::kPublicAddress);
  EXPECT_FALSE(flows[3].Ipv6) << "between two hosts: IPv4";
  for (const int version : {9, 10}) {
    SCOPED_TRACE(version);
    routersim::FlowEncoder encoder(version);
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<SimFlow> timed = flows;
    for (SimFlow& flow : timed) flow.StartMs = 1000, flow.EndMs = 61000;
    encoder.Encode(timed, 62000, datagrams);
    FlowDecoder decoder{common::SystemClock()};
    std::vector<FlowRecord> decoded;
    for (const std::vector<uint8_t>& datagram : datagrams) ASSERT_EQ(decoder.Decode(1, datagram, decoded).Problem, nullptr);
    ASSERT_EQ(decoded.size(), 4u);
    int ipv6 = 0;
    for (const FlowRecord& flow : decoded) {
      EXPECT_EQ(flow.DurationMs, 60000);
      ipv6 += flow.Ipv6 ? 1 : 0;
      if (flow.Ipv6 && flow.Bytes == 3000) {
        EXPECT_EQ(flow.Destination6, routersim::HostIpv6(0xC0A81404));
      }
    }
    EXPECT_EQ(ipv6, 2);
  }
}

TEST(RoutersimFlowCache, FlowsLeaveAtTheActiveOrInactiveTimeout) {
  routersim::FlowCache cache(60'000, 15'000);
  const SimFlow steady{0xC0A81404, 0xCB007109, 0xC0A81404, 0xCB007109, 1000, 1};
  const SimFlow brief{0xC0A81405, 0xCB007109, 0xC0A81405, 0xCB007109, 500, 1};
  std::vector<SimFlow> out;
  cache.Add(std::vector<SimFlow>{steady, brief}, 0, 1000, out);
  for (uint32_t second = 2; second <= 60; ++second) {
    cache.Add(std::vector<SimFlow>{steady}, (second - 1) * 1000, second * 1000, out);
    cache.Expire(second * 1000, out);
    if (second < 16) {
      EXPECT_TRUE(out.empty()) << second;
    }
  }
  // The brief flow went 15 s after its last packet, the steady one after 60 s.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Source, 0xC0A81405u);
  EXPECT_EQ(out[0].StartMs, 0u);
  EXPECT_EQ(out[0].EndMs, 1000u);
  EXPECT_EQ(out[1].Bytes, 60'000u);
  EXPECT_EQ(out[1].StartMs, 0u);
  EXPECT_EQ(out[1].EndMs, 60'000u);
  EXPECT_EQ(cache.OpenFlows(), 0u);
  cache.Add(std::vector<SimFlow>{steady}, 60'000, 61'000, out);
  cache.Flush(out);
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace flowkeeper
