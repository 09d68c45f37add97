// Decodes NetFlow v9 and IPFIX data records by their templates.
#include "service/flow/data_sets.h"

#include "service/flow/byte_reader.h"

namespace flowkeeper {
namespace {

// Information elements (IANA IPFIX registry; the same numbers in NetFlow v9).
enum Element : uint16_t {
  kOctetDeltaCount = 1,
  kSourceIPv4Address = 8,
  kDestinationIPv4Address = 12,
  kPostOctetDeltaCount = 23,
  kSourceIPv6Address = 27,
  kDestinationIPv6Address = 28,
  kSamplingInterval = 34,
  kSamplerRandomInterval = 50,
  kPostNatSourceIPv4Address = 225,
  kPostNatDestinationIPv4Address = 226,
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
  bool HasIpv6 = false;
};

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
    case kDestinationIPv6Address: fields.HasIpv6 = length == 16; break;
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

void CountFlow(const RecordFields& fields, uint64_t sampling, DatagramResult& result, std::vector<FlowRecord>& out) {
  if (!fields.HasOctets && !fields.HasPostOctets) return;
  if (!fields.HasIpv4 && !fields.HasIpv6) return;
  const uint64_t octets = fields.HasOctets ? fields.Octets : fields.PostOctets;
  ++result.Records;
  if (octets > static_cast<uint64_t>(kMaxRecordBytes) / sampling) {
    ++result.RecordsRefused;
    return;
  }
  const auto bytes = static_cast<int64_t>(octets * sampling);
  if (!fields.HasIpv4) {
    ++result.Ipv6Records;
    result.Ipv6Bytes += bytes;
    return;
  }
  out.push_back(fields.Flow);
  out.back().Bytes = bytes;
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
