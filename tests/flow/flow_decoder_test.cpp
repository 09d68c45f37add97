// The decoder's rules as tables of datagram sequences: templates, sizes, sampling, sequences, bad input.
#include "service/flow/flow_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/flow/datagram_builder.h"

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
// One data record in Template256's layout: source kHost, destination kRemote, then the byte count
// in `octets` bytes. Record(0, 0) is used below for the two addresses alone.
Bytes Record(uint64_t bytes, int octets = 4) {
  Bytes out;
  return Put(Put(Put(out, kHost, 4), kRemote, 4), bytes, octets);
}
// The padding zeros go inside the set body before Set wraps it. The set length covers them, so the
// decoder must tell them apart from a short record.
Bytes Data(uint16_t id, std::initializer_list<Bytes> records, int padding = 0) {
  Bytes body = Join(records);
  body.insert(body.end(), static_cast<size_t>(padding), 0);
  return Set(id, body);
}
// A 16-byte address: 0x20, fourteen zeros, then `last`.
Bytes Ipv6Address(uint8_t last) {
  Bytes out(15, 0);
  out.front() = 0x20;
  out.push_back(last);
  return out;
}
// An IPFIX options template 257 with one scope field (observation domain) and samplingInterval.
Bytes IpfixSamplingOptions(uint32_t interval) {
  // Options template 257 has two fields, one of them scope: field 149 of 4 bytes as scope, then
  // field 34, samplingInterval, of 4 bytes. The record gives domain 1, matching the observation
  // domain of the messages that use it, and then the interval.
  Bytes options;
  Put(Put(Put(options, 257, 2), 2, 2), 1, 2);
  Put(Put(Put(Put(options, 149, 2), 4, 2), 34, 2), 4, 2);
  Bytes record;
  Put(Put(record, 1, 4), interval, 4);
  return Join({Set(3, options), Data(257, {record})});
}

// Rows fill these fields by position. After the name and datagrams, a row's numbers are Flows,
// FlowBytes, Problems, SetsWithoutTemplate, LostRecords, LostDatagrams, Ipv6Bytes and
// SequenceRestarts, in that order, so reordering the fields changes every row's meaning.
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

// Lets test output show a case by its name instead of its bytes.
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.Name; }

class DecoderCases : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderCases, GivesTheFlowsAndCounts) {
  const DecoderCase& c = GetParam();
  FlowDecoder decoder;
  std::vector<FlowRecord> flows;
  DatagramResult total;
  int problems = 0;
  // All datagrams go to one decoder as one exporter, so templates and sequence state carry from
  // each datagram to the next. A dropped datagram must leave the flow list unchanged, and every
  // counter is summed across dropped datagrams too.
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

// Adds zeros after a set or a whole datagram without touching any length field.
Bytes Padded(Bytes set, size_t padding) {
  set.insert(set.end(), padding, 0);
  return set;
}

// DataBeforeItsTemplate expects one set without template and no flows: a template that arrives
// later does not recover the earlier data. A template record with no fields withdraws its id, and
// one carrying id 2, the template set id, withdraws all of the domain's templates. In the refresh
// row, 5000000000 needs more than 32 bits, so the flow has that count only if the 8-byte layout
// replaced the 4-byte one.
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
        // Three hundred templates arrive in one set. Data for the last one still decodes to a
        // 1-byte flow, while data for 256, the first defined and least recently used, finds no
        // template. The row therefore holds only with a template cap under 300.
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
// Each test is named after its row, so names must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Templates, DecoderCases, testing::ValuesIn(kTemplates),
                         [](const auto& row) { return row.param.Name; });

// Byte counts follow the field length from 1 to 8 bytes, and field 23 stands in when field 1 is
// absent. A count of 2^50 drops the flow but not the datagram, so Problems stays 0. Three padding
// bytes after two 12-byte records are ignored. Length 0xFFFF marks a variable-length field: a
// first byte of 3 gives 'eth', and 255 then 0x0100 gives 256 bytes. Enterprise-bit fields are
// skipped by length, so their 0xFF bytes never count. The IPv6 row adds only Ipv6Bytes, 0x100 =
// 256.
const DecoderCase kFields[] = {
    {"OneByteCounter", {Ipfix(0, 1, Join({Template256(1), Data(256, {Record(200, 1)})}))}, 1, 200},
    {"TwoByteCounter", {Ipfix(0, 1, Join({Template256(2), Data(256, {Record(60000, 2)})}))}, 1, 60000},
    {"EightByteCounter", {Ipfix(0, 1, Join({Template256(8), Data(256, {Record(1ull << 40, 8)})}))}, 1, 1ll << 40},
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
    {"Ipv6FlowsAreCountedApart",
     {Ipfix(0, 1, Join({Set(2, TemplateRecord(256, {{27, 16}, {28, 16}, {1, 4}})),
                        Data(256, {Join({Ipv6Address(1), Ipv6Address(2), Bytes{0, 0, 1, 0}})})}))},
     0, 0, 0, 0, 0, 0, 256},
    {"IpfixSamplingIntervalFromOptionsData",
     {Ipfix(0, 1, Join({Template256(), IpfixSamplingOptions(100)})), Ipfix(1, 1, Data(256, {Record(15)}))}, 1, 1500},
    {"V9SamplingIntervalFromOptionsData",
     {V9(0, 5, [] {
        Bytes options;
        Put(Put(Put(options, 257, 2), 4, 2), 4, 2);    // one scope field, one option field
        Put(Put(Put(Put(options, 1, 2), 4, 2), 34, 2), 4, 2);  // scope "system" (type 1), samplingInterval
        // The options record gives scope value 0 and interval 10, so the later 33-byte flow counts
        // 330, just as 15 × 100 gives 1500 in the IPFIX row. Padding of 2 brings the options body
        // from 14 to 16 bytes.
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
// In the v5 row, the low 14 bits of 0x4000 | 10 give interval 10, so (100 + 200) × 10 = 3000. Two
// bytes after the last v9 set are accepted without a problem.
INSTANTIATE_TEST_SUITE_P(Fields, DecoderCases, testing::ValuesIn(kFields),
                         [](const auto& row) { return row.param.Name; });

// A datagram of `count` one-byte records of template 256 (with the template when `first`),
// numbered by an exporter of the given sequence rule.
Bytes Numbered(uint32_t sequence, int count, bool first = false, bool v9 = false) {
  // Each call adds `count` one-byte flows, and an IPFIX first message also carries one options
  // data record. Under the records-before rule, a first message of 3 flows numbered 0 is followed
  // by 4. Under the through-own-records rule, that first message is itself numbered 3.
  Bytes records;
  for (int i = 0; i < count; ++i) {
    const Bytes one = Record(1);
    records.insert(records.end(), one.begin(), one.end());
  }
  const Bytes data = Set(256, records);
  if (v9) {
    // V9 messages use source id 5 and template set id 0, and carry no options.
    return V9(sequence, 5, first ? Join({Set(0, TemplateRecord(256, {{8, 4}, {12, 4}, {1, 4}})), data}) : data);
  }
  // softflowd and RouterOS send options data with their templates.
  return Ipfix(sequence, 1, first ? Join({Template256(), IpfixSamplingOptions(1), data}) : data);
}

// Loss is the gap between the expected and the received sequence. Numbered through own records, 3,
// 8, 10 then 17 carrying 3 expects 13, so 4 records are lost. A late 6 after 8 adds its flows but
// no second loss. A jump of 2^20 + 1 past the expected 6, or back from 1006 to 0, is a restart and
// the count begins again, so 0, 2 then 7 loses 3. In the v9 row, 11 then 14 loses 2 datagrams. For
// v5, 100 with two flows then 105 loses 3 records.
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
                         [](const auto& row) { return row.param.Name; });

// Bytes 2 and 3 are the IPFIX message length and the v5 record count, so this one helper corrupts
// either header.
Bytes WithLength(Bytes datagram, uint16_t length) {
  datagram[2] = static_cast<uint8_t>(length >> 8);
  datagram[3] = static_cast<uint8_t>(length);
  return datagram;
}
// Truncates without touching any length field, so the headers claim more than is there.
Bytes Cut(Bytes datagram, size_t size) {
  datagram.resize(size);
  return datagram;
}
const Bytes kTemplateAndData = Ipfix(0, 1, Join({Template256(), Data(256, {Record(10)})}));

// Every row expects one dropped datagram and no flows. The zero-length set could never advance.
// Ids below 256 are refused as template ids. In the scope row, template 257 claims 2 scope fields
// but only 1 field. The variable-length prefix 200 runs past the 4 bytes left. A bad template
// after a good data set drops the whole datagram, that set's flow included. A v5 count must lie
// from 1 to 30, and 24 + 48 + 20 bytes ends inside the second record.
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
        // 129 copies of one 4-byte field, a count the decoder refuses, so its field cap is at most
        // 128.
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
                         [](const auto& row) { return row.param.Name; });

// Exporter 1 stores a template, then kMaxExporters more exporters arrive, one too many for the
// table.
TEST(FlowDecoder, ExporterCapMakesRoomForANewExporter) {
  FlowDecoder decoder;
  std::vector<FlowRecord> flows;
  ASSERT_EQ(decoder.Decode(1, Ipfix(0, 1, Template256()), flows).Problem, nullptr);
  const Bytes datagram = test::V5(0, 0, {{kHost, kRemote, 1}});
  for (uint32_t exporter = 2; exporter <= ExporterTable::kMaxExporters + 1; ++exporter) {
    ASSERT_EQ(decoder.Decode(exporter, datagram, flows).Problem, nullptr);
  }
  // Exporter 1, the least recently heard, made room: its template is gone.
  EXPECT_EQ(decoder.Decode(1, Ipfix(0, 1, Data(256, {Record(5)})), flows).SetsWithoutTemplate, 1u);
}

// The same observation domain on another exporter address does not see exporter 1's template,
// while exporter 1 itself decodes the record.
TEST(FlowDecoder, TemplatesAreKeptPerExporter) {
  FlowDecoder decoder;
  std::vector<FlowRecord> flows;
  decoder.Decode(1, Ipfix(0, 1, Template256()), flows);
  EXPECT_EQ(decoder.Decode(2, Ipfix(0, 1, Data(256, {Record(5)})), flows).SetsWithoutTemplate, 1u);
  EXPECT_EQ(decoder.Decode(1, Ipfix(0, 1, Data(256, {Record(5)})), flows).Records, 1u);
}

}  // namespace
}  // namespace flowkeeper
