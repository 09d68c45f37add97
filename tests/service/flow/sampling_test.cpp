// Sampled exports: the interval a record carries, its domain's, the v5 header's or the stated one, in either byte order.
#include "service/flow/flow_decoder.h"
#include "service/flow/sampling.h"

#include <gtest/gtest.h>

#include <map>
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

constexpr uint32_t kExporter = 0x7F000001;
constexpr uint32_t kHost = 0x0A000001;
constexpr uint32_t kRemote = 0xC6336407;

Bytes BigEndian(uint64_t value, int size = 4) {
  Bytes out;
  return Put(out, value, size);
}
Bytes LittleEndian(uint64_t value, int size = 4) {
  Bytes out = BigEndian(value, size);
  return Bytes(out.rbegin(), out.rend());
}

// Template 256: the two addresses, octetDeltaCount, then the sampling fields given by (id, length).
Bytes SampledTemplate(std::initializer_list<std::pair<uint16_t, uint16_t>> sampling) {
  std::vector<std::pair<uint16_t, uint16_t>> fields{{8, 4}, {12, 4}, {1, 4}};
  fields.insert(fields.end(), sampling.begin(), sampling.end());
  Bytes out;
  Put(Put(out, 256, 2), fields.size(), 2);
  for (const auto& [id, length] : fields) Put(Put(out, id, 2), length, 2);
  return out;
}

// Ten records of 1 000 bytes, each followed by the raw bytes of its sampling fields.
Bytes TenRecords(const Bytes& sampling = {}) {
  Bytes body;
  for (int i = 0; i < 10; ++i) {
    Put(Put(Put(body, kHost, 4), kRemote, 4), 1000, 4);
    body.insert(body.end(), sampling.begin(), sampling.end());
  }
  return Set(256, body);
}

Bytes IpfixWith(std::initializer_list<std::pair<uint16_t, uint16_t>> fields, const Bytes& values) {
  return Ipfix(0, 1, Join({Set(2, SampledTemplate(fields)), TenRecords(values)}));
}
Bytes V9With(std::initializer_list<std::pair<uint16_t, uint16_t>> fields, const Bytes& values) {
  return V9(0, 1, Join({Set(0, SampledTemplate(fields)), TenRecords(values)}));
}

// IPFIX options data of domain 1: samplingInterval `interval`, in network order.
Bytes IpfixOptions(uint32_t interval) {
  Bytes options;
  Put(Put(Put(options, 257, 2), 2, 2), 1, 2);
  Put(Put(Put(Put(options, 149, 2), 4, 2), 34, 2), 4, 2);
  Bytes record;
  Put(Put(record, 1, 4), interval, 4);
  return Join({Set(3, options), Set(257, record)});
}

Bytes V5Sampled(uint16_t sampling) {
  Bytes out;
  Put(out, 5, 2);
  Put(out, 10, 2);
  Put(out, 0, 12);
  Put(out, 0, 4);
  Put(out, 0, 2);
  Put(out, sampling, 2);
  for (int i = 0; i < 10; ++i) {
    Put(Put(Put(Put(out, kHost, 4), kRemote, 4), 0, 12), 1000, 4);
    Put(out, 0, 24);  // First, Last, ports, protocol and the rest: not needed here
  }
  return out;
}

struct SamplingCase {
  std::string Name;
  std::vector<Bytes> Datagrams;
  std::optional<uint64_t> Stated;  // FlowSampling for the exporter
  int64_t Total;                   // the flows' bytes, 10 records of 1 000 bytes sampled
  SamplingSource From;
  std::optional<IntervalReading> Odd = std::nullopt;  // the interval whose byte order was in question
};
void PrintTo(const SamplingCase& c, std::ostream* os) { *os << c.Name; }

class SamplingCases : public testing::TestWithParam<SamplingCase> {};

TEST_P(SamplingCases, ScaleTheRecordsByTheIntervalInForce) {
  const SamplingCase& c = GetParam();
  FlowDecoder decoder{common::SystemClock()};
  if (c.Stated) decoder.StateSampling({{kExporter, *c.Stated}});
  std::vector<FlowRecord> flows;
  DatagramResult last;
  std::optional<IntervalReading> odd;
  for (const Bytes& datagram : c.Datagrams) {
    last = decoder.Decode(kExporter, datagram, flows);
    ASSERT_EQ(last.Problem, nullptr) << last.Problem;
    if (last.OddInterval) odd = last.OddInterval->Reading;
  }
  int64_t bytes = 0;
  for (const FlowRecord& flow : flows) bytes += flow.Bytes;
  EXPECT_EQ(flows.size(), 10u);
  EXPECT_EQ(bytes, c.Total);
  EXPECT_EQ(last.SamplingFrom, c.From);
  EXPECT_EQ(odd, c.Odd);
}

const SamplingCase kCases[] = {
    {"Unsampled", {IpfixWith({}, {})}, std::nullopt, 10'000, SamplingSource::None},
    {"IpfixIe34InRecordsNetworkOrder", {IpfixWith({{34, 4}}, BigEndian(100))}, std::nullopt, 1'000'000,
     SamplingSource::Record},
    {"IpfixIe34InRecordsLittleEndian", {IpfixWith({{34, 4}}, LittleEndian(100))}, std::nullopt, 1'000'000,
     SamplingSource::Record, IntervalReading::LittleEndian},
    {"V9Ie34InRecordsNetworkOrder", {V9With({{34, 4}}, BigEndian(100))}, std::nullopt, 1'000'000,
     SamplingSource::Record},
    {"V9Ie34InRecordsLittleEndianAsRouterOsWritesIt", {V9With({{34, 4}}, LittleEndian(2222))}, std::nullopt,
     22'220'000, SamplingSource::Record, IntervalReading::LittleEndian},
    {"IpfixIe50InRecords", {IpfixWith({{50, 4}}, BigEndian(100))}, std::nullopt, 1'000'000, SamplingSource::Record},
    {"V9Ie50InRecordsLittleEndian", {V9With({{50, 4}}, LittleEndian(100))}, std::nullopt, 1'000'000,
     SamplingSource::Record, IntervalReading::LittleEndian},
    {"Ie305And306OneCountedNinetyNineSkipped", {IpfixWith({{305, 4}, {306, 4}}, Join({BigEndian(1), BigEndian(99)}))},
     std::nullopt, 1'000'000, SamplingSource::Record},
    // 3 counted, 2 skipped: each record stands for 5/3 of its bytes, rounded down.
    {"Ie305And306ThreeCountedTwoSkipped", {IpfixWith({{305, 4}, {306, 4}}, Join({BigEndian(3), BigEndian(2)}))},
     std::nullopt, 16'660, SamplingSource::Record},
    {"Ie305WithoutSpaceCountsEveryPacket", {IpfixWith({{305, 4}}, BigEndian(7))}, std::nullopt, 10'000,
     SamplingSource::Record},
    {"IntervalFromOptionsData",
     {Ipfix(0, 1, Join({Set(2, SampledTemplate({})), IpfixOptions(100)})), Ipfix(1, 1, TenRecords())}, std::nullopt,
     1'000'000, SamplingSource::OptionsData},
    {"ARecordsOwnIntervalWinsOverItsDomains",
     {Ipfix(0, 1, Join({Set(2, SampledTemplate({{34, 4}})), IpfixOptions(100)})),
      Ipfix(1, 1, TenRecords(BigEndian(10)))},
     std::nullopt, 100'000, SamplingSource::Record},
    {"V5HeaderInterval", {V5Sampled(0x4000 | 100)}, std::nullopt, 1'000'000, SamplingSource::V5Header},
    {"StatedIntervalWinsOverTheRecords", {IpfixWith({{34, 4}}, BigEndian(100))}, 50, 500'000,
     SamplingSource::Setting},
    {"StatedIntervalWinsOverTheV5Header", {V5Sampled(100)}, 1, 10'000, SamplingSource::Setting},
    {"StatedIntervalSettlesAnAmbiguousOrder", {IpfixWith({{34, 4}}, LittleEndian(256))}, 256, 2'560'000,
     SamplingSource::Setting},
    // 00 01 00 00: 65 536 in network order, 256 little-endian; both plausible, so the standard order is taken.
    {"AmbiguousOrderIsReadInNetworkOrder", {IpfixWith({{34, 4}}, LittleEndian(256))}, std::nullopt, 655'360'000,
     SamplingSource::Record, IntervalReading::Ambiguous},
    {"ImplausibleBothWaysIsNotUsed", {IpfixWith({{34, 4}}, Bytes{0x10, 0, 0, 0x20})}, std::nullopt, 10'000,
     SamplingSource::None, IntervalReading::Implausible},
    {"ZeroIntervalMeansNoneSaid", {IpfixWith({{34, 4}}, BigEndian(0))}, std::nullopt, 10'000, SamplingSource::None},
};
INSTANTIATE_TEST_SUITE_P(Datagrams, SamplingCases, testing::ValuesIn(kCases), testsupport::CaseName());

TEST(SamplingTest, ScaledBytesPastTheLimitAreNone) {
  EXPECT_EQ(ScaleBytes(1000, {100, 1}, 100'000), 100'000u);
  EXPECT_EQ(ScaleBytes(1000, {100, 1}, 99'999), std::nullopt);
  EXPECT_EQ(ScaleBytes(UINT64_MAX, {UINT32_MAX, 1}, UINT64_MAX), std::nullopt);
  EXPECT_EQ(PacketIntervalRate(0, 5), std::nullopt);
  EXPECT_EQ(PacketIntervalRate(4, 6), (SamplingRate{5, 2}));
}

}  // namespace
}  // namespace flowkeeper
