// The decoder's rules as tables of datagram sequences: templates, sizes, sampling, sequences, bad input.
#include "service/flow/flow_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/service/flow/datagram_builder.h"
#include "tests/support/case_name.h"

namespace flowkeeper {
namespace {

using test::Bytes;
using test::Ipfix;
using test::Join;
using test::Put;
using test::Set;
using test::TemplateRecord;
using test::V9;

constexpr uint32_t kHost = 0x0A000001;    // 10.0.0.1
constexpr uint32_t kRemote = 0xC6336407;  // 198.51.100.7

// Template 256: source, destination, octetDeltaCount in `octets` bytes.
Bytes Template256(uint16_t octets = 4) { return Set(2, TemplateRecord(256, {{8, 4}, {12, 4}, {1, octets}})); }
Bytes Record(uint64_t bytes, int octets = 4) {
  Bytes out;
  return Put(Put(Put(out, kHost, 4), kRemote, 4), bytes, octets);
}
Bytes Data(uint16_t id, std::initializer_list<Bytes> records, int padding = 0) {
  Bytes body = Join(records);
  body.insert(body.end(), static_cast<size_t>(padding), 0);
  return Set(id, body);
}
Bytes Ipv6Address(uint8_t last) {
  Bytes out(15, 0);
  out.front() = 0x20;
  out.push_back(last);
  return out;
}
// An IPFIX options template 257 with one scope field (observation domain) and samplingInterval.
Bytes IpfixSamplingOptions(uint32_t interval) {
  Bytes options;
  Put(Put(Put(options, 257, 2), 2, 2), 1, 2);
  Put(Put(Put(Put(options, 149, 2), 4, 2), 34, 2), 4, 2);
  Bytes record;
  Put(Put(record, 1, 4), interval, 4);
  return Join({Set(3, options), Data(257, {record})});
}

struct DecoderCase {
  std::string Name;
  std::vector<Bytes> Datagrams;  // all from one exporter, in order
  size_t Flows = 0;              // IPv4 flows put out
  int64_t FlowBytes = 0;         // their bytes
  int Problems = 0;              // datagrams dropped
  uint64_t SetsWithoutTemplate = 0;
  uint64_t LostRecords = 0;
  uint64_t LostDatagrams = 0;
  int64_t Ipv6Bytes = 0;
  uint64_t SequenceRestarts = 0;
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.Name; }

class DecoderCases : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderCases, GivesTheFlowsAndCounts) {
  const DecoderCase& c = GetParam();
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  DatagramResult total;
  int problems = 0;
  for (const Bytes& datagram : c.Datagrams) {
    const size_t before = flows.size();
    const DatagramResult result = decoder.Decode(0x7F000001, datagram, flows);
    if (result.Problem != nullptr) {
      ++problems;
      EXPECT_EQ(flows.size(), before) << "a dropped datagram added flows: " << result.Problem;
    }
    total.SetsWithoutTemplate += result.SetsWithoutTemplate;
    total.LostRecords += result.LostRecords;
    total.LostDatagrams += result.LostDatagrams;
    total.Ipv6Bytes += result.Ipv6Bytes;
    total.SequenceRestarts += result.SequenceRestarts;
  }
  int64_t bytes = 0;
  for (const FlowRecord& flow : flows) bytes += flow.Bytes;
  EXPECT_EQ(flows.size(), c.Flows);
  EXPECT_EQ(bytes, c.FlowBytes);
  EXPECT_EQ(problems, c.Problems);
  EXPECT_EQ(total.SetsWithoutTemplate, c.SetsWithoutTemplate);
  EXPECT_EQ(total.LostRecords, c.LostRecords);
  EXPECT_EQ(total.LostDatagrams, c.LostDatagrams);
  EXPECT_EQ(total.Ipv6Bytes, c.Ipv6Bytes);
  EXPECT_EQ(total.SequenceRestarts, c.SequenceRestarts);
}

Bytes Padded(Bytes set, size_t padding) {
  set.insert(set.end(), padding, 0);
  return set;
}

const DecoderCase kTemplates[] = {
    {"IpfixTemplateThenData", {Ipfix(0, 1, Template256()), Ipfix(0, 1, Data(256, {Record(1500), Record(40)}))}, 2, 1540},
    {"TemplateAndDataInOneDatagram", {Ipfix(0, 1, Join({Template256(), Data(256, {Record(700)})}))}, 1, 700},
    {"DataBeforeItsTemplateIsDroppedAndCounted",
     {Ipfix(0, 1, Data(256, {Record(700)})), Ipfix(1, 1, Template256())}, 0, 0, 0, 1},
    {"TemplatesAreKeptPerObservationDomain",
     {Ipfix(0, 1, Template256()), Ipfix(0, 2, Data(256, {Record(700)}))}, 0, 0, 0, 1},
    {"TemplateRefreshChangesTheLayout",
     {Ipfix(0, 1, Template256(4)), Ipfix(0, 1, Template256(8)), Ipfix(0, 1, Data(256, {Record(5000000000, 8)}))},
     1, 5000000000},
    {"WithdrawalForgetsTheTemplate",
     {Ipfix(0, 1, Template256()), Ipfix(0, 1, Set(2, TemplateRecord(256, {}))), Ipfix(0, 1, Data(256, {Record(7)}))},
     0, 0, 0, 1},
    {"WithdrawalOfAllTemplates",
     {Ipfix(0, 1, Template256()), Ipfix(0, 1, Set(2, TemplateRecord(2, {}))), Ipfix(0, 1, Data(256, {Record(7)}))},
     0, 0, 0, 1},
    {"V9TemplateThenData",
     {V9(0, 5, Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}}))), V9(1, 5, Data(256, {Record(900)}))}, 1, 900},
    {"V9TemplatesAreNotSharedWithIpfix",
     {V9(0, 5, Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}}))), Ipfix(0, 5, Data(256, {Record(900)}))},
     0, 0, 0, 1},
    {"TemplateCapEvictsTheLeastRecentlyUsed",
     {[] {
        Bytes records;
        for (uint16_t id = 256; id < 256 + 300; ++id) {
          const Bytes one = TemplateRecord(id, {{8, 4}, {12, 4}, {1, 4}});
          records.insert(records.end(), one.begin(), one.end());
        }
        return Ipfix(0, 1, Set(2, records));
      }(),
      Ipfix(0, 1, Join({Data(256 + 299, {Record(1)}), Data(256, {Record(2)})}))},
     1, 1, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Templates, DecoderCases, testing::ValuesIn(kTemplates),
                         testsupport::CaseName());

const DecoderCase kFields[] = {
    {"OneByteCounter", {Ipfix(0, 1, Join({Template256(1), Data(256, {Record(200, 1)})}))}, 1, 200},
    {"TwoByteCounter", {Ipfix(0, 1, Join({Template256(2), Data(256, {Record(60000, 2)})}))}, 1, 60000},
    {"EightByteCounter", {Ipfix(0, 1, Join({Template256(8), Data(256, {Record(1ull << 35, 8)})}))}, 1, 1ll << 35},
    {"PostOctetDeltaCountWhenNoOctetDeltaCount",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{8, 4}, {12, 4}, {23, 4}})), Data(256, {Record(321)})}))}, 1, 321},
    {"ImplausibleByteCountIsRefused",
     {Ipfix(0, 1, Join({Template256(8), Data(256, {Record(1ull << 50, 8)})}))}, 0, 0},
    {"PaddingAtTheEndOfASet", {Ipfix(0, 1, Join({Template256(), Data(256, {Record(10), Record(20)}, 3)}))}, 2, 30},
    {"VariableLengthFieldsShortAndLong",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{82, 0xFFFF}, {8, 4}, {12, 4}, {83, 0xFFFF}, {1, 4}})),
                        Data(256, {Join({Bytes{3, 'e', 't', 'h'}, Record(0, 0), Bytes{255, 0x01, 0x00},
                                         Bytes(256, 'x'), Bytes{0, 0, 0, 50}})})}))},
     1, 50},
    {"EnterpriseFieldsAreSkippedByTheirLength",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{0x8001, 4}, {8, 4}, {12, 4}, {0x8001 | 0x8000, 8}, {1, 4}})),
                        Data(256, {Join({Bytes{0, 0, 0, 99}, Record(0, 0), Bytes(8, 0xFF), Bytes{0, 0, 0, 77}})})}))},
     1, 77},
    {"Ipv6FlowsArePutOutAndCounted",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{27, 16}, {28, 16}, {1, 4}})),
                        Data(256, {Join({Ipv6Address(1), Ipv6Address(2), Bytes{0, 0, 1, 0}})})}))},
     1, 256, 0, 0, 0, 0, 256},
    {"Ipv6FlowWithOneAddressIsSkipped",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{27, 16}, {1, 4}})),
                        Data(256, {Join({Ipv6Address(1), Bytes{0, 0, 1, 0}})})}))},
     0, 0},
    {"IpfixSamplingIntervalFromOptionsData",
     {Ipfix(0, 1, Join({Template256(), IpfixSamplingOptions(100)})), Ipfix(1, 1, Data(256, {Record(15)}))}, 1, 1500},
    {"V9SamplingIntervalFromOptionsData",
     {V9(0, 5, [] {
        Bytes options;
        Put(Put(Put(options, 257, 2), 4, 2), 4, 2);    // one scope field, one option field
        Put(Put(Put(Put(options, 1, 2), 4, 2), 34, 2), 4, 2);  // scope "system" (type 1), samplingInterval
        Bytes record;
        Put(Put(record, 0, 4), 10, 4);
        return Join({Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}})), Set(1, Padded(options, 2)),
                     Data(257, {record})});
      }()),
      V9(1, 5, Data(256, {Record(33)}))},
     1, 330},
    {"V5FlowsWithSamplingInterval",
     {test::V5(0, 0x4000 | 10, {{kHost, kRemote, 100}, {kRemote, kHost, 200}})}, 2, 3000},
    {"V9PaddingAfterTheLastSet", {Padded(V9(0, 5, Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}}))), 2)}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Fields, DecoderCases, testing::ValuesIn(kFields),
                         testsupport::CaseName());

// A datagram of `count` one-byte records of template 256 (with the template when `first`),
// numbered by an exporter of the given sequence rule.
Bytes Numbered(uint32_t sequence, int count, bool first = false, bool v9 = false) {
  Bytes records;
  for (int i = 0; i < count; ++i) {
    const Bytes one = Record(1);
    records.insert(records.end(), one.begin(), one.end());
  }
  const Bytes data = Set(256, records);
  if (v9) {
    return V9(sequence, 5, first ? Join({Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}})), data}) : data);
  }
  // softflowd and RouterOS send options data with their templates.
  return Ipfix(sequence, 1, first ? Join({Template256(), IpfixSamplingOptions(1), data}) : data);
}

const DecoderCase kSequences[] = {
    // softflowd numbers a message by the flow records sent up to and including it (options data not counted).
    {"IpfixNumberedThroughItsOwnRecords",
     {Numbered(3, 3, true), Numbered(8, 5), Numbered(10, 2), Numbered(12, 2), Numbered(16, 4), Numbered(17, 1)},
     17, 17},
    {"IpfixNumberedThroughItsOwnRecordsWithAGap",
     {Numbered(3, 3, true), Numbered(8, 5), Numbered(10, 2), Numbered(17, 3), Numbered(18, 1)}, 14, 14, 0, 0, 4},
    {"V9NumberedThroughItsOwnRecords",
     {Numbered(3, 3, true, true), Numbered(8, 5, false, true), Numbered(10, 2, false, true),
      Numbered(11, 1, false, true), Numbered(15, 4, false, true)},
     15, 15},
    {"V9NumberedThroughItsOwnRecordsWithAGap",
     {Numbered(3, 3, true, true), Numbered(8, 5, false, true), Numbered(10, 2, false, true),
      Numbered(20, 4, false, true)},
     14, 14, 0, 0, 6},
    // RFC 7011: the data records sent before the message, options data included.
    {"IpfixNumberedByRecordsBefore",
     {Numbered(0, 3, true), Numbered(4, 5), Numbered(9, 2), Numbered(11, 2), Numbered(13, 4), Numbered(17, 1)},
     17, 17},
    {"IpfixNumberedByRecordsBeforeWithAGap",
     {Numbered(0, 3, true), Numbered(4, 5), Numbered(9, 2), Numbered(15, 3), Numbered(18, 1)}, 14, 14, 0, 0, 4},
    {"LateDatagramIsCountedOnceAsLost",
     {Numbered(0, 3, true), Numbered(4, 2), Numbered(8, 2), Numbered(6, 2), Numbered(10, 2)}, 11, 11, 0, 0, 2},
    {"JumpBeyondAPlausibleLossIsARestart",
     {Numbered(0, 3, true), Numbered(4, 2), Numbered(6 + (1u << 20) + 1, 2), Numbered(6 + (1u << 20) + 3, 1)},
     8, 8, 0, 0, 0, 0, 0, 1},
    {"JumpBackwardsIsARestart",
     {Numbered(1000, 3, true), Numbered(1004, 2), Numbered(0, 2), Numbered(2, 2), Numbered(7, 1)},
     10, 10, 0, 0, 3, 0, 0, 1},

    {"IpfixCountsLostRecords",
     {Ipfix(0, 1, Join({Template256(), Data(256, {Record(1), Record(1)})})), Ipfix(2, 1, Data(256, {Record(1)})),
      Ipfix(8, 1, Data(256, {Record(1)}))},
     4, 4, 0, 0, 5},
    {"V9CountsLostDatagrams",
     {V9(10, 5, Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}}))), V9(11, 5, Data(256, {Record(1)})),
      V9(14, 5, Data(256, {Record(1)}))},
     2, 2, 0, 0, 0, 2},
    {"V5CountsLostRecords",
     {test::V5(100, 0, {{kHost, kRemote, 1}, {kHost, kRemote, 1}}), test::V5(105, 0, {{kHost, kRemote, 1}})},
     3, 3, 0, 0, 3},
    {"V5BackwardJumpIsARestart",
     {test::V5(100, 0, {{kHost, kRemote, 1}}), test::V5(50, 0, {{kHost, kRemote, 1}}), test::V5(51, 0, {{kHost, kRemote, 1}})},
     3, 3, 0, 0, 0, 0, 0, 1},
    {"SequenceWrapsAround",
     {test::V5(0xFFFFFFFF, 0, {{kHost, kRemote, 1}}), test::V5(0, 0, {{kHost, kRemote, 1}})}, 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Sequences, DecoderCases, testing::ValuesIn(kSequences),
                         testsupport::CaseName());

// A record of the given fields after the host's and the remote's IPv4
// addresses and a 4-byte octetDeltaCount: the fields' (id, length) pairs and
// their values, each written in its length.
struct TimedCase {
  const char* Name;
  std::vector<std::pair<uint16_t, uint16_t>> Fields;
  std::vector<uint64_t> Values;
  uint64_t Octets;
  std::optional<int64_t> DurationMs;  // expected; none when the flow has no time
};

Bytes TimedDatagram(const TimedCase& c, bool v9) {
  Bytes template_body;
  Put(Put(template_body, 256, 2), c.Fields.size() + 3, 2);
  for (const auto& [id, length] : std::vector<std::pair<uint16_t, uint16_t>>{{8, 4}, {12, 4}, {1, 4}}) {
    Put(Put(template_body, id, 2), length, 2);
  }
  for (const auto& [id, length] : c.Fields) Put(Put(template_body, id, 2), length, 2);
  Bytes record;
  Put(Put(Put(record, kHost, 4), kRemote, 4), c.Octets, 4);
  for (size_t i = 0; i < c.Fields.size(); ++i) Put(record, c.Values[i], c.Fields[i].second);
  return v9 ? V9(0, 5, Join({Set(0, template_body), Data(256, {record})}))
            : Ipfix(0, 1, Join({Set(2, template_body), Data(256, {record})}));
}

constexpr uint64_t kNtpSecond = uint64_t{1} << 32;
constexpr uint64_t kNtp2026 = uint64_t{3976214400} * kNtpSecond;  // 2026-01-01 in NTP time

TEST(FlowDecoderTimes, EveryTimeFormGivesTheDuration) {
  const TimedCase cases[] = {
      {"no times", {}, {}, 1000, std::nullopt},
      {"sysUpTime start and end (22, 21)", {{22, 4}, {21, 4}}, {5000, 65000}, 1000, 60000},
      {"sysUpTime end before start", {{22, 4}, {21, 4}}, {65000, 5000}, 1000, std::nullopt},
      {"sysUpTime zero duration", {{22, 4}, {21, 4}}, {7000, 7000}, 1000, 0},
      {"sysUpTime start without end", {{22, 4}}, {7000}, 1000, std::nullopt},
      {"seconds (150, 151)", {{150, 4}, {151, 4}}, {1767225600, 1767225660}, 1000, 60000},
      {"seconds over three hours", {{150, 4}, {151, 4}}, {1767225600, 1767225600 + 3 * 3600 + 5}, 1000, 10805000},
      {"milliseconds (152, 153)", {{152, 8}, {153, 8}}, {1767225600123, 1767225601623}, 1000, 1500},
      {"milliseconds end before start", {{152, 8}, {153, 8}}, {1767225601623, 1767225600123}, 1000, std::nullopt},
      {"microseconds (154, 155)",
       {{154, 8}, {155, 8}},
       {kNtp2026 + kNtpSecond / 4, kNtp2026 + 30 * kNtpSecond + kNtpSecond / 2},
       1000,
       30250},
      {"seconds start with milliseconds end", {{150, 4}, {153, 8}}, {1767225600, 1767225602500}, 1000, 2500},
      {"calendar times win over uptime", {{22, 4}, {21, 4}, {150, 4}, {151, 4}}, {0, 1000, 1767225600, 1767225610},
       1000, 10000},
      {"wrong-length time fields are no time", {{150, 2}, {151, 2}}, {1, 5}, 1000, std::nullopt},
      // 400 Gbit/s is 50 GB a second.
      {"a second at 400 Gbit/s is taken", {{22, 4}, {21, 4}}, {0, 1000}, 4000000000, 1000},
      {"no times counts as one second", {}, {}, 4000000000, std::nullopt},
  };
  for (const TimedCase& c : cases) {
    for (const bool v9 : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (v9 ? " (NetFlow v9)" : " (IPFIX)"));
      FlowDecoder decoder{common::SystemClock()};
      std::vector<FlowRecord> flows;
      const DatagramResult result = decoder.Decode(0x7F000001, TimedDatagram(c, v9), flows);
      ASSERT_EQ(result.Problem, nullptr) << result.Problem;
      ASSERT_EQ(flows.size(), 1u);
      EXPECT_EQ(flows[0].DurationMs, c.DurationMs);
      EXPECT_EQ(flows[0].Bytes, static_cast<int64_t>(c.Octets));
    }
  }
}

TEST(FlowDecoderTimes, RecordsFasterThanAnyLineAreRefusedAndCounted) {
  struct Case {
    const char* Name;
    uint64_t Octets;
    uint32_t Sampling;  // the bytes are octets times this
    std::optional<int64_t> DurationMs;
    bool Refused;
  };
  const Case cases[] = {
      {"50 GB in no time: one second at 400 Gbit/s", 50'000'000, 1000, std::nullopt, false},
      {"one byte more than 400 Gbit/s in one second", 50'000'001, 1000, std::nullopt, true},
      {"a zero duration counts as one second", 50'000'001, 1000, 0, true},
      {"the same bytes over two seconds", 50'000'001, 1000, 2000, false},
      {"2^48 bytes in an hour", uint64_t{1} << 31, 1 << 17, 3'600'000, true},
      {"2^48 bytes in two hours", uint64_t{1} << 31, 1 << 17, 7'200'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int64_t ms = c.DurationMs.value_or(0);
    std::vector<std::pair<uint16_t, uint16_t>> fields = {{8, 4}, {12, 4}, {1, 4}};
    if (c.DurationMs) fields.insert(fields.end(), {{22, 4}, {21, 4}});
    Bytes body;
    Put(Put(body, 256, 2), fields.size(), 2);
    for (const auto& [id, length] : fields) Put(Put(body, id, 2), length, 2);
    Bytes record;
    Put(Put(Put(record, kHost, 4), kRemote, 4), c.Octets, 4);
    if (c.DurationMs) Put(Put(record, 1000, 4), 1000 + static_cast<uint64_t>(ms), 4);
    FlowDecoder decoder{common::SystemClock()};
    std::vector<FlowRecord> flows;
    decoder.Decode(0x7F000001, Ipfix(0, 1, Join({Set(2, body), IpfixSamplingOptions(c.Sampling)})), flows);
    const DatagramResult result = decoder.Decode(0x7F000001, Ipfix(1, 1, Data(256, {record})), flows);
    EXPECT_EQ(result.Records, 1u);
    EXPECT_EQ(result.RecordsRefused, c.Refused ? 1u : 0u);
    EXPECT_EQ(flows.size(), c.Refused ? 0u : 1u);
  }
}

TEST(FlowDecoderTimes, NetflowV5TakesFirstAndLastOnTheHeadersUptime) {
  struct Case {
    const char* Name;
    uint32_t First, Last, Bytes;
    std::optional<int64_t> DurationMs;
    bool Refused;
  };
  const Case cases[] = {
      {"a minute", 1000, 61000, 1500, 60000, false},
      {"zero duration", 5000, 5000, 1500, 0, false},
      {"end before start", 61000, 1000, 1500, std::nullopt, false},
      {"hours", 1000, 1000 + 5 * 3600 * 1000, 1500, 5 * 3600 * 1000, false},
      {"4 GB a second at 128 times sampling is 512 GB: refused", 1000, 2000, 4000000000, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FlowDecoder decoder{common::SystemClock()};
    std::vector<FlowRecord> flows;
    const uint16_t sampling = c.Refused ? 0x4000 | 128 : 0;
    const DatagramResult result =
        decoder.Decode(0x7F000001, test::V5(0, sampling, {{kHost, kRemote, c.Bytes, c.First, c.Last}}), flows);
    ASSERT_EQ(result.Problem, nullptr);
    EXPECT_EQ(result.RecordsRefused, c.Refused ? 1u : 0u);
    ASSERT_EQ(flows.size(), c.Refused ? 0u : 1u);
    if (!c.Refused) {
      EXPECT_EQ(flows[0].DurationMs, c.DurationMs);
    }
  }
}

TEST(FlowDecoderFields, Ipv6AddressesProtocolAndPortsAreKept) {
  Bytes body;
  Put(Put(body, 256, 2), 6, 2);
  for (const auto& [id, length] : std::vector<std::pair<uint16_t, uint16_t>>{{27, 16}, {28, 16}, {4, 1}, {7, 2}, {11, 2}, {1, 4}}) {
    Put(Put(body, id, 2), length, 2);
  }
  const Bytes record = Join({Ipv6Address(1), Ipv6Address(2), Bytes{17, 0x01, 0xBB, 0xC3, 0x50, 0, 0, 0x05, 0xDC}});
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  decoder.Decode(0x7F000001, Ipfix(0, 1, Join({Set(2, body), Data(256, {record})})), flows);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_TRUE(flows[0].Ipv6);
  EXPECT_EQ(flows[0].Source6[0], 0x20);
  EXPECT_EQ(flows[0].Source6[15], 1);
  EXPECT_EQ(flows[0].Destination6[15], 2);
  EXPECT_EQ(flows[0].Protocol, 17);
  EXPECT_EQ(flows[0].SourcePort, 443);
  EXPECT_EQ(flows[0].DestinationPort, 50000);
  EXPECT_EQ(flows[0].Bytes, 1500);
}

Bytes WithLength(Bytes datagram, uint16_t length) {
  datagram[2] = static_cast<uint8_t>(length >> 8);
  datagram[3] = static_cast<uint8_t>(length);
  return datagram;
}
Bytes Cut(Bytes datagram, size_t size) {
  datagram.resize(size);
  return datagram;
}
const Bytes kTemplateAndData = Ipfix(0, 1, Join({Template256(), Data(256, {Record(10)})}));

const DecoderCase kBadInput[] = {
    {"EmptyDatagram", {Bytes{}}, 0, 0, 1},
    {"UnknownVersion", {Bytes{0, 7, 0, 0}}, 0, 0, 1},
    {"IpfixHeaderTruncated", {Bytes{0, 10, 0, 8, 0, 0, 0, 0}}, 0, 0, 1},
    {"IpfixLengthLongerThanDatagram", {WithLength(kTemplateAndData, 200)}, 0, 0, 1},
    {"IpfixLengthShorterThanDatagram", {WithLength(kTemplateAndData, 30)}, 0, 0, 1},
    {"SetLengthZeroWouldLoop", {Ipfix(0, 1, Join({Template256(), Bytes{1, 0, 0, 0}, Bytes(4, 0)}))}, 0, 0, 1},
    {"SetLengthBelowItsHeader", {Ipfix(0, 1, Join({Template256(), Set(256, Bytes(4, 0), 2)}))}, 0, 0, 1},
    {"SetLengthPastTheDatagram", {Ipfix(0, 1, Set(2, TemplateRecord(256, {{8, 4}}), 64))}, 0, 0, 1},
    {"TemplateRecordTruncated", {Ipfix(0, 1, Set(2, Cut(TemplateRecord(256, {{8, 4}, {12, 4}}), 10)))}, 0, 0, 1},
    {"TemplateIdBelow256", {Ipfix(0, 1, Set(2, TemplateRecord(255, {{8, 4}})))}, 0, 0, 1},
    {"TemplateOfEmptyRecords", {Ipfix(0, 1, Set(2, TemplateRecord(256, {{8, 0}})))}, 0, 0, 1},
    {"TemplateWithTooManyFields",
     {Ipfix(0, 1, Set(2, [] {
        Bytes out;
        Put(Put(out, 256, 2), 129, 2);
        for (int i = 0; i < 129; ++i) Put(Put(out, 8, 2), 4, 2);
        return out;
      }()))},
     0, 0, 1},
    {"OptionsTemplateScopeCountAboveFieldCount",
     {Ipfix(0, 1, Set(3, Join({Bytes{1, 1, 0, 1, 0, 2}, Bytes{0, 149, 0, 4}})))}, 0, 0, 1},
    {"VariableLengthRunsPastTheSet",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{8, 4}, {12, 4}, {82, 0xFFFF}, {1, 4}})),
                        Data(256, {Join({Record(0, 0), Bytes{200, 1, 2, 3, 4}})})}))},
     0, 0, 1},
    {"BadDatagramCountsNoneOfItsRecords",
     {Ipfix(0, 1, Join({Template256(), Data(256, {Record(10)}), Set(2, TemplateRecord(1, {{8, 4}}))}))}, 0, 0, 1},
    {"V5CountZero", {test::V5(0, 0, {})}, 0, 0, 1},
    {"V5CountAbove30", {WithLength(test::V5(0, 0, {{kHost, kRemote, 1}}), 31)}, 0, 0, 1},
    {"V5ShorterThanItsCount", {Cut(test::V5(0, 0, {{kHost, kRemote, 1}, {kHost, kRemote, 1}}), 24 + 48 + 20)}, 0, 0, 1},
    {"V9HeaderTruncated", {Cut(V9(0, 5, {}), 12)}, 0, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(BadInput, DecoderCases, testing::ValuesIn(kBadInput),
                         testsupport::CaseName());

TEST(FlowDecoder, ExporterCapMakesRoomForANewExporter) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  ASSERT_EQ(decoder.Decode(1, Ipfix(0, 1, Template256()), flows).Problem, nullptr);
  const Bytes datagram = test::V5(0, 0, {{kHost, kRemote, 1}});
  for (uint32_t exporter = 2; exporter <= ExporterTable::kMaxExporters + 1; ++exporter) {
    ASSERT_EQ(decoder.Decode(exporter, datagram, flows).Problem, nullptr);
  }
  // Exporter 1, the least recently heard, made room: its template is gone.
  EXPECT_EQ(decoder.Decode(1, Ipfix(0, 1, Data(256, {Record(5)})), flows).SetsWithoutTemplate, 1u);
}

TEST(FlowDecoder, TemplatesAreKeptPerExporter) {
  FlowDecoder decoder{common::SystemClock()};
  std::vector<FlowRecord> flows;
  decoder.Decode(1, Ipfix(0, 1, Template256()), flows);
  EXPECT_EQ(decoder.Decode(2, Ipfix(0, 1, Data(256, {Record(5)})), flows).SetsWithoutTemplate, 1u);
  EXPECT_EQ(decoder.Decode(1, Ipfix(0, 1, Data(256, {Record(5)})), flows).Records, 1u);
}

}  // namespace
}  // namespace flowkeeper
