// The exporter table's caps and template lifetime through the decoder: forged domains and template IDs never lock out the real exporter.
#include "service/flow/exporter_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/clock.h"
#include "service/flow/flow_decoder.h"
#include "tests/service/flow/datagram_builder.h"

namespace flowkeeper {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Ipfix;
using test::Join;
using test::Put;
using test::Set;
using test::TemplateRecord;

constexpr uint32_t kRouter = 0x7F000001;
constexpr uint32_t kRealDomain = 7;

Bytes TemplateSet(uint16_t id) { return Set(2, TemplateRecord(id, {{8, 4}, {12, 4}, {1, 4}})); }
Bytes DataSet(uint16_t id, uint32_t bytes) {
  Bytes record;
  Put(Put(Put(record, 0x0A000001, 4), 0xC6336407, 4), bytes, 4);
  return Set(id, record);
}

class ExporterTableTest : public testing::Test {
 protected:
  DatagramResult Send(uint32_t domain, const Bytes& sets) {
    return Decoder.Decode(kRouter, Ipfix(Sequence++, domain, sets), Flows);
  }
  // The real exporter's template and data in one datagram, then data alone: both decoded.
  void ExpectRealExporterDecoded() {
    const size_t before = Flows.size();
    EXPECT_EQ(Send(kRealDomain, Join({TemplateSet(300), DataSet(300, 1000)})).SetsWithoutTemplate, 0u);
    EXPECT_EQ(Send(kRealDomain, DataSet(300, 500)).SetsWithoutTemplate, 0u);
    EXPECT_EQ(Flows.size(), before + 2);
  }

  common::ManualClock Clock{45000};
  FlowDecoder Decoder{Clock};
  std::vector<FlowRecord> Flows;
  uint32_t Sequence = 0;
};

TEST_F(ExporterTableTest, ForgedDomainsMakeRoomForTheRealOne) {
  uint64_t evicted = 0;
  for (uint32_t forged = 100; forged < 100 + 3 * ExporterTable::kMaxDomainsPerExporter; ++forged) {
    evicted += Send(forged, TemplateSet(256)).DomainsEvicted;
  }
  EXPECT_EQ(evicted, 2 * ExporterTable::kMaxDomainsPerExporter);
  ExpectRealExporterDecoded();
}

TEST_F(ExporterTableTest, ARealDomainInUseOutlivesAForgedFlood) {
  ExpectRealExporterDecoded();
  for (uint32_t forged = 100; forged < 200; ++forged) {
    Send(forged, TemplateSet(256));
    if (forged % 8 == 0) {
      EXPECT_EQ(Send(kRealDomain, DataSet(300, 1)).SetsWithoutTemplate, 0u) << forged;
    }
  }
}

TEST_F(ExporterTableTest, ForgedTemplateIdsMakeRoomForTheRealOnes) {
  Bytes forged;
  for (uint16_t id = 1000; id < 1000 + 2 * ExporterTable::kMaxTemplatesPerExporter; ++id) {
    forged = Join({forged, TemplateSet(id)});
  }
  EXPECT_EQ(Send(kRealDomain, forged).TemplatesEvicted, ExporterTable::kMaxTemplatesPerExporter);
  ExpectRealExporterDecoded();
  EXPECT_EQ(Send(kRealDomain, forged).TemplatesEvicted, 2 * ExporterTable::kMaxTemplatesPerExporter);
  // The flood evicted the real template; its next refresh brings it back.
  ExpectRealExporterDecoded();
}

TEST_F(ExporterTableTest, TemplatesNotRefreshedExpire) {
  Send(kRealDomain, Join({TemplateSet(300), TemplateSet(301)}));
  Clock.Advance(20min);
  Send(kRealDomain, TemplateSet(301));
  Clock.Advance(11min);
  EXPECT_EQ(Send(kRealDomain, DataSet(300, 1)).SetsWithoutTemplate, 1u);
  EXPECT_EQ(Send(kRealDomain, DataSet(301, 1)).SetsWithoutTemplate, 0u);
}

TEST_F(ExporterTableTest, ExpiredAndEvictedTemplatesLeaveTheCountRight) {
  ExporterTable table(Clock);
  DatagramResult result;
  for (uint32_t domain = 0; domain < ExporterTable::kMaxDomainsPerExporter; ++domain) {
    DomainState& state = table.Domain(kRouter, 10, domain, result);
    for (uint16_t id = 256; id < 266; ++id) table.StoreTemplate(kRouter, state, id, FlowTemplate{}, result);
  }
  EXPECT_EQ(table.TemplateCount(kRouter), 160u);
  table.Domain(kRouter, 10, 99, result);  // evicts domain 0 and its ten templates
  EXPECT_EQ(table.TemplateCount(kRouter), 150u);
  Clock.Advance(31min);
  DomainState& fresh = table.Domain(kRouter, 10, 99, result);
  EXPECT_EQ(table.TemplateCount(kRouter), 0u);
  table.StoreTemplate(kRouter, fresh, 256, FlowTemplate{}, result);
  EXPECT_EQ(table.TemplateCount(kRouter), 1u);
  EXPECT_EQ(result.DomainsEvicted, 1u);
  EXPECT_EQ(result.TemplatesEvicted, 0u);
}

}  // namespace
}  // namespace flowkeeper
