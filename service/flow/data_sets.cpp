// Decodes NetFlow v9 and IPFIX data records by their templates.
#include "service/flow/data_sets.h"

#include <algorithm>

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
  uint64_t Sampling = 0;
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
    case kSamplerRandomInterval: fields.Sampling = value.Number(length); break;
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

void CountFlow(const RecordFields& fields, uint64_t sampling, DatagramResult& result, std::vector<FlowRecord>& out) {
  if (!fields.HasOctets && !fields.HasPostOctets) return;
  const bool ipv6 = !fields.HasIpv4 && fields.HasIpv6Source && fields.HasIpv6Destination;
  if (!fields.HasIpv4 && !ipv6) return;
  const uint64_t octets = fields.HasOctets ? fields.Octets : fields.PostOctets;
  ++result.Records;
  const std::optional<int64_t> duration = DurationOf(fields);
  if (octets > static_cast<uint64_t>(kMaxRecordBytes) / sampling || FasterThanAnyLine(octets * sampling, duration)) {
    ++result.RecordsRefused;
    return;
  }
  const auto bytes = static_cast<int64_t>(octets * sampling);
  if (ipv6) {
    ++result.Ipv6Records;
    result.Ipv6Bytes += bytes;
  }
  out.push_back(fields.Flow);
  out.back().Ipv6 = ipv6;
  out.back().Bytes = bytes;
  out.back().DurationMs = duration;
}

}  // namespace

const char* ReadDataSet(std::span<const uint8_t> body, const FlowTemplate& flow_template, DomainState& domain,
                        DatagramResult& result, std::vector<FlowRecord>& out) {
  ByteReader reader(body);
  while (reader.Left() >= flow_template.MinLength) {
    RecordFields fields;
    if (!ReadRecord(reader, flow_template, fields)) return "data record runs past its set";
    ++result.DataRecords;
    if (flow_template.Options) ++result.OptionsRecords;
    if (!flow_template.Options) {
      CountFlow(fields, domain.SamplingInterval, result, out);
    } else if (fields.Sampling >= 1 && fields.Sampling <= kMaxRecordBytes) {
      domain.SamplingInterval = fields.Sampling;
    }
  }
  return nullptr;
}

}  // namespace flowkeeper
