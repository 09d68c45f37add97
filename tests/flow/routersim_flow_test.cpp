// The simulator's flow export read back by the decoder: every version, NAT fields, templates, sequences.
#include <gtest/gtest.h>

#include <vector>

#include "service/flow/flow_decoder.h"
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

TEST(RoutersimFlowExport, EveryVersionDecodesToTheSameFlows) {
  for (int version : {5, 9, 10}) {
    SCOPED_TRACE(version);
    std::vector<SimFlow> flows;
    for (uint32_t i = 0; i < 1000; ++i) {
      flows.push_back({0xC0A81400 + i, 0xCB007109, 0xC6120001, 0xCB007109, 100 + i, 1});
    }
    routersim::FlowEncoder encoder(version);
    std::vector<std::vector<uint8_t>> datagrams;
    encoder.Encode(flows, 5000, datagrams);
    encoder.Encode(flows, 6000, datagrams);
    FlowDecoder decoder;
    std::vector<FlowRecord> decoded;
    DatagramResult total;
    for (const std::vector<uint8_t>& datagram : datagrams) {
      const DatagramResult result = decoder.Decode(0x7F000001, datagram, decoded);
      ASSERT_EQ(result.Problem, nullptr);
      EXPECT_LE(datagram.size(), 1472u) << "fits a 1500-byte MTU";
      total.LostRecords += result.LostRecords + result.LostDatagrams;
      total.SetsWithoutTemplate += result.SetsWithoutTemplate;
    }
    EXPECT_EQ(total.LostRecords, 0u);
    EXPECT_EQ(total.SetsWithoutTemplate, 0u);
    ASSERT_EQ(decoded.size(), 2000u);
    EXPECT_EQ(decoded[7].Source, 0xC0A81407u);
    EXPECT_EQ(decoded[7].Bytes, 107);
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
  FlowDecoder late;
  std::vector<FlowRecord> decoded;
  EXPECT_EQ(late.Decode(1, datagrams[1], decoded).SetsWithoutTemplate, 1u);
  EXPECT_EQ(late.Decode(1, datagrams[20], decoded).SetsWithoutTemplate, 0u);
  EXPECT_FALSE(decoded.empty());
}

}  // namespace
}  // namespace flowkeeper
