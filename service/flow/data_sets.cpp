// Decodes NetFlow v9 and IPFIX data records by their templates.
#include "service/flow/data_sets.h"

#include <algorithm>
#include <utility>

#include "service/flow/byte_reader.h"

namespace flowkeeper {
namespace {

// Information elements (IANA IPFIX registry; the same numbers in NetFlow v9).
enum Element : uint16_t {
  kOctetDeltaCount = 1,
  kProtocolIdentifier = 4,
  kSourceTransportPort = 7,
  kSourceIPv4Address = 8,
  kDestinationTransportPort = 11,
  kDestinationIPv4Address = 12,
  kFlowEndSysUpTime = 21,
  kFlowStartSysUpTime = 22,
  kPostOctetDeltaCount = 23,
  kSourceIPv6Address = 27,
  kDestinationIPv6Address = 28,
  kSamplingInterval = 34,
  kSamplerRandomInterval = 50,
  kSamplingPacketInterval = 305,
  kSamplingPacketSpace = 306,
  kFlowStartSeconds = 150,
  kFlowEndSeconds = 151,
  kFlowStartMilliseconds = 152,
  kFlowEndMilliseconds = 153,
  kFlowStartMicroseconds = 154,
  kFlowEndMicroseconds = 155,
  kPostNatSourceIPv4Address = 225,
  kPostNatDestinationIPv4Address = 226,
};

// A start or end time as read, in milliseconds on its own clock.
struct Instant {
  bool Has = false;
  int64_t Ms = 0;
  void Set(int64_t ms) { Has = true; Ms = ms; }
};

// The fields of one record that matter here.
struct RecordFields {
  FlowRecord Flow;
  uint64_t Octets = 0;
  uint64_t PostOctets = 0;
  IntervalValue Interval;  // IE 34 or IE 50
  uint64_t PacketInterval = 0;  // IE 305 and IE 306
  uint64_t PacketSpace = 0;
  bool HasPacketInterval = false;
  bool HasOctets = false;
  bool HasPostOctets = false;
  bool HasIpv4 = false;
  bool HasIpv6Source = false;
  bool HasIpv6Destination = false;
  Instant UptimeStart, UptimeEnd;      // since the exporter's start (IE 22, 21)
  Instant AbsoluteStart, AbsoluteEnd;  // since 1970 or 1900 (IE 150 to 155), both ends alike
};

// NTP time (IE 154, 155: seconds since 1900 and a binary fraction) in milliseconds since 1900.
int64_t NtpMilliseconds(uint64_t ntp) {
  return static_cast<int64_t>((ntp >> 32) * 1000 + (((ntp & 0xFFFFFFFFu) * 1000) >> 32));
}

// Seconds and milliseconds count from 1970, microseconds (NTP) from 1900:
// moved to 1900 so that a record may mix them.
constexpr int64_t kUnixEpochAfterNtpMs = int64_t{2'208'988'800} * 1000;

void ReadIpv6(ByteReader& value, Ipv6Address& address) {
  const std::span<const uint8_t> bytes = value.Take(address.size());
  std::copy(bytes.begin(), bytes.end(), address.begin());
}

// The length of the next field's value: fixed, or read from the record.
size_t ValueLength(ByteReader& reader, const FieldSpec& field) {
  if (field.Length != FieldSpec::kVariableLength) return field.Length;
  const size_t short_length = reader.U8();
  return short_length < 255 ? short_length : reader.U16();
}

void Interpret(const FieldSpec& field, ByteReader& value, size_t length, RecordFields& fields) {
  const bool counter = length >= 1 && length <= 8;
  switch (field.Id) {
    case kOctetDeltaCount: fields.HasOctets = counter; fields.Octets = value.Number(length); break;
    case kPostOctetDeltaCount: fields.HasPostOctets = counter; fields.PostOctets = value.Number(length); break;
    case kSamplingInterval:
    case kSamplerRandomInterval: fields.Interval = ReadSamplingInterval(value.Take(length)); break;
    case kSamplingPacketInterval:
      fields.PacketInterval = value.Number(length);
      fields.HasPacketInterval = counter;
      break;
    case kSamplingPacketSpace: fields.PacketSpace = value.Number(length); break;
    case kSourceIPv4Address:
      if (length == 4) { fields.Flow.Source = value.U32(); fields.HasIpv4 = true; }
      break;
    case kDestinationIPv4Address:
      if (length == 4) { fields.Flow.Destination = value.U32(); fields.HasIpv4 = true; }
      break;
    case kPostNatSourceIPv4Address:
      if (length == 4) { fields.Flow.PostNatSource = value.U32(); fields.Flow.HasPostNatSource = true; }
      break;
    case kPostNatDestinationIPv4Address:
      if (length == 4) { fields.Flow.PostNatDestination = value.U32(); fields.Flow.HasPostNatDestination = true; }
      break;
    case kSourceIPv6Address:
      if (length == 16) { ReadIpv6(value, fields.Flow.Source6); fields.HasIpv6Source = true; }
      break;
    case kDestinationIPv6Address:
      if (length == 16) { ReadIpv6(value, fields.Flow.Destination6); fields.HasIpv6Destination = true; }
      break;
    case kProtocolIdentifier: fields.Flow.Protocol = static_cast<uint8_t>(value.Number(length)); break;
    case kSourceTransportPort: fields.Flow.SourcePort = static_cast<uint16_t>(value.Number(length)); break;
    case kDestinationTransportPort: fields.Flow.DestinationPort = static_cast<uint16_t>(value.Number(length)); break;
    case kFlowStartSysUpTime: if (counter) fields.UptimeStart.Set(static_cast<int64_t>(value.Number(length))); break;
    case kFlowEndSysUpTime: if (counter) fields.UptimeEnd.Set(static_cast<int64_t>(value.Number(length))); break;
    case kFlowStartSeconds:
    case kFlowEndSeconds:
      if (length == 4) {
        (field.Id == kFlowStartSeconds ? fields.AbsoluteStart : fields.AbsoluteEnd)
            .Set(int64_t{value.U32()} * 1000 + kUnixEpochAfterNtpMs);
      }
      break;
    case kFlowStartMilliseconds:
    case kFlowEndMilliseconds:
      // Past 2^62 ms no calendar is meant; such a value is no time at all.
      if (counter) {
        const uint64_t ms = value.Number(length);
        if (ms < (uint64_t{1} << 62)) {
          (field.Id == kFlowStartMilliseconds ? fields.AbsoluteStart : fields.AbsoluteEnd)
              .Set(static_cast<int64_t>(ms) + kUnixEpochAfterNtpMs);
        }
      }
      break;
    case kFlowStartMicroseconds:
    case kFlowEndMicroseconds:
      if (length == 8) {
        (field.Id == kFlowStartMicroseconds ? fields.AbsoluteStart : fields.AbsoluteEnd)
            .Set(NtpMilliseconds(value.Number(8)));
      }
      break;
    default: break;
  }
}

// Reads one record; false when a field runs past the set.
bool ReadRecord(ByteReader& reader, const FlowTemplate& flow_template, RecordFields& fields) {
  for (const FieldSpec& field : flow_template.Fields) {
    const size_t length = ValueLength(reader, field);
    ByteReader value(reader.Take(length));
    if (reader.Failed()) return false;
    if (field.Scope || field.Enterprise != 0) continue;
    Interpret(field, value, length, fields);
  }
  return true;
}

// The record's duration: from a start and an end on one clock, the
// calendar forms before the uptime ones; none when the end is before the start.
std::optional<int64_t> DurationOf(const RecordFields& fields) {
  const bool absolute = fields.AbsoluteStart.Has && fields.AbsoluteEnd.Has;
  const Instant& start = absolute ? fields.AbsoluteStart : fields.UptimeStart;
  const Instant& end = absolute ? fields.AbsoluteEnd : fields.UptimeEnd;
  if (!start.Has || !end.Has || end.Ms < start.Ms) return std::nullopt;
  return end.Ms - start.Ms;
}

// The record's own sampling rate, when it carries one.
std::optional<SamplingRate> OwnRate(const RecordFields& fields) {
  if (fields.Interval.Interval >= 1) return SamplingRate{fields.Interval.Interval, 1};
  if (fields.HasPacketInterval) return PacketIntervalRate(fields.PacketInterval, fields.PacketSpace);
  return std::nullopt;
}

// Adds the record as a flow with its bytes times `rate`; false when it is no flow or is refused.
bool CountFlow(const RecordFields& fields, SamplingRate rate, DatagramResult& result, std::vector<FlowRecord>& out) {
  if (!fields.HasOctets && !fields.HasPostOctets) return false;
  const bool ipv6 = !fields.HasIpv4 && fields.HasIpv6Source && fields.HasIpv6Destination;
  if (!fields.HasIpv4 && !ipv6) return false;
  const uint64_t octets = fields.HasOctets ? fields.Octets : fields.PostOctets;
  ++result.Records;
  const std::optional<int64_t> duration = DurationOf(fields);
  const std::optional<uint64_t> scaled = ScaleBytes(octets, rate, static_cast<uint64_t>(kMaxRecordBytes));
  if (!scaled || FasterThanAnyLine(*scaled, duration)) {
    ++result.RecordsRefused;
    return false;
  }
  const auto bytes = static_cast<int64_t>(*scaled);
  if (ipv6) {
    ++result.Ipv6Records;
    result.Ipv6Bytes += bytes;
  }
  out.push_back(fields.Flow);
  out.back().Ipv6 = ipv6;
  out.back().Bytes = bytes;
  out.back().DurationMs = duration;
  return true;
}

}  // namespace

const char* ReadDataSet(std::span<const uint8_t> body, const FlowTemplate& flow_template, DomainState& domain,
                        std::optional<SamplingRate> stated, DatagramResult& result, std::vector<FlowRecord>& out) {
  ByteReader reader(body);
  while (reader.Left() >= flow_template.MinLength) {
    RecordFields fields;
    if (!ReadRecord(reader, flow_template, fields)) return "data record runs past its set";
    ++result.DataRecords;
    const std::optional<SamplingRate> own = OwnRate(fields);
    if (!stated && fields.Interval.Reading != IntervalReading::NetworkOrder) result.OddInterval = fields.Interval;
    if (flow_template.Options) {
      ++result.OptionsRecords;
      if (own) domain.Sampling = own;
      continue;
    }
    // A stated rate wins, then the record's own, then its domain's.
    const auto [rate, source] = stated         ? std::pair(*stated, SamplingSource::Setting)
                                : own          ? std::pair(*own, SamplingSource::Record)
                                : domain.Sampling ? std::pair(*domain.Sampling, SamplingSource::OptionsData)
                                               : std::pair(SamplingRate{}, SamplingSource::None);
    if (CountFlow(fields, rate, result, out)) {
      result.Sampling = rate;
      result.SamplingFrom = source;
    }
  }
  return nullptr;
}

}  // namespace flowkeeper
