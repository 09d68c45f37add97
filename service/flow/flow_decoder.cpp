// Decodes NetFlow v5, NetFlow v9 and IPFIX datagrams, counting sequence gaps per exporter domain.
#include "service/flow/flow_decoder.h"

#include "service/flow/byte_reader.h"
#include "service/flow/data_sets.h"
#include "service/flow/template_sets.h"

namespace flowkeeper {
namespace {

constexpr size_t kV5RecordLength = 48;
constexpr size_t kV5MaxRecords = 30;
constexpr size_t kSetHeaderLength = 4;
constexpr uint16_t kFirstDataSetId = 256;

// Checks the message's place in the domain's sequence and counts what is missing.
void CheckSequence(DomainState& domain, SequenceCheck::Message message, DatagramResult& result) {
  const SequenceCheck::Verdict verdict = domain.Sequence.Check(message);
  (verdict.InDatagrams ? result.LostDatagrams : result.LostRecords) = verdict.Lost;
  result.SequenceRestarts = verdict.Restarted ? 1 : 0;
}

}  // namespace

DatagramResult FlowDecoder::Decode(uint32_t exporter, std::span<const uint8_t> datagram,
                                   std::vector<FlowRecord>& out) {
  DatagramResult result;
  const size_t kept = out.size();
  ByteReader header(datagram);
  const uint16_t version = header.U16();
  const char* problem = nullptr;
  if (header.Failed()) {
    problem = "datagram is too short";
  } else if (version == 5) {
    problem = DecodeV5(exporter, datagram, result, out);
  } else if (version == 9 || version == 10) {
    problem = DecodeSets(exporter, datagram, version == 10, result, out);
  } else {
    problem = "not NetFlow v5, v9 or IPFIX";
  }
  if (problem != nullptr) {
    out.resize(kept);
    result = DatagramResult{};
    result.Problem = problem;
  }
  return result;
}

std::optional<SamplingRate> FlowDecoder::StatedRate(uint32_t exporter) const {
  const auto found = Stated.find(exporter);
  if (found == Stated.end()) return std::nullopt;
  return SamplingRate{found->second, 1};
}

const char* FlowDecoder::DecodeV5(uint32_t exporter, std::span<const uint8_t> datagram, DatagramResult& result,
                                  std::vector<FlowRecord>& out) {
  ByteReader header(datagram);
  header.Skip(2);
  const uint16_t count = header.U16();
  header.Skip(12);
  const uint32_t sequence = header.U32();
  const uint8_t engine_type = header.U8();
  const uint8_t engine_id = header.U8();
  const uint16_t sampling_field = header.U16();
  if (header.Failed()) return "NetFlow v5 header is truncated";
  if (count == 0 || count > kV5MaxRecords) return "NetFlow v5 record count is out of range";
  if (header.Left() < count * kV5RecordLength) return "NetFlow v5 datagram is shorter than its record count";
  result.Domain = uint32_t{engine_type} << 8 | engine_id;
  DomainState& domain = Exporters.Domain(exporter, 5, result.Domain, result);
  // The low 14 bits are the interval; the top 2 the sampling mode. A stated interval wins.
  const uint64_t header_interval = sampling_field & 0x3FFFu;
  const std::optional<SamplingRate> stated = StatedRate(exporter);
  const SamplingRate rate = stated ? *stated : SamplingRate{header_interval == 0 ? 1 : header_interval, 1};
  result.Sampling = rate;
  result.SamplingFrom = stated ? SamplingSource::Setting : header_interval > 1 ? SamplingSource::V5Header : SamplingSource::None;
  for (size_t i = 0; i < count; ++i) {
    ByteReader record(header.Take(kV5RecordLength));
    FlowRecord flow;
    flow.Source = record.U32();
    flow.Destination = record.U32();
    record.Skip(12);
    const uint64_t bytes = ScaleBytes(record.U32(), rate, UINT64_MAX).value_or(UINT64_MAX);
    // First and Last: the header's uptime when the flow's first and last packets passed.
    const uint32_t first = record.U32();
    const uint32_t last = record.U32();
    flow.SourcePort = record.U16();
    flow.DestinationPort = record.U16();
    record.Skip(2);
    flow.Protocol = record.U8();
    if (last >= first) flow.DurationMs = int64_t{last} - first;
    if (FasterThanAnyLine(bytes, flow.DurationMs)) {
      ++result.RecordsRefused;
      continue;
    }
    flow.Bytes = static_cast<int64_t>(bytes);
    out.push_back(flow);
  }
  result.Records = count;
  result.DataRecords = count;
  CheckSequence(domain, {sequence, count, count}, result);
  return nullptr;
}

const char* FlowDecoder::DecodeSets(uint32_t exporter, std::span<const uint8_t> datagram, bool ipfix,
                                    DatagramResult& result, std::vector<FlowRecord>& out) {
  ByteReader header(datagram);
  header.Skip(2);
  const uint16_t length = header.U16();  // IPFIX: message length; v9: record count (not relied on)
  header.Skip(ipfix ? 4 : 8);
  const uint32_t sequence = header.U32();
  const uint32_t domain_id = header.U32();
  if (header.Failed()) return ipfix ? "IPFIX header is truncated" : "NetFlow v9 header is truncated";
  if (ipfix && length != datagram.size()) return "IPFIX message length does not match the datagram";
  result.Domain = domain_id;
  DomainState& domain = Exporters.Domain(exporter, ipfix ? 10 : 9, domain_id, result);

  // NetFlow v9 exporters may pad the datagram after the last set.
  while (header.Left() >= (ipfix ? 1u : kSetHeaderLength)) {
    const uint16_t set_id = header.U16();
    const uint16_t set_length = header.U16();
    if (header.Failed() || set_length < kSetHeaderLength || set_length - kSetHeaderLength > header.Left()) {
      return "set length does not fit the datagram";
    }
    const std::span<const uint8_t> body = header.Take(set_length - kSetHeaderLength);
    const char* problem = nullptr;
    if (set_id >= kFirstDataSetId) {
      const FlowTemplate* found = Exporters.FindTemplate(domain, set_id);
      if (found == nullptr) {
        ++result.SetsWithoutTemplate;
      } else {
        problem = ReadDataSet(body, *found, domain, StatedRate(exporter), result, out);
      }
    } else if (set_id == (ipfix ? 2 : 0) || set_id == (ipfix ? 3 : 1)) {
      const bool options = set_id == (ipfix ? 3 : 1);
      const TemplateSetKind kind = ipfix ? (options ? TemplateSetKind::IpfixOptions : TemplateSetKind::IpfixTemplate)
                                         : (options ? TemplateSetKind::V9Options : TemplateSetKind::V9Template);
      problem = ReadTemplateSet(body, kind, exporter, Exporters, domain, result);
    }
    if (problem != nullptr) return problem;
  }
  // Records of sets dropped for want of a template cannot be counted.
  CheckSequence(domain,
                {sequence, result.DataRecords, result.DataRecords - result.OptionsRecords,
                 result.SetsWithoutTemplate == 0},
                result);
  return nullptr;
}

}  // namespace flowkeeper
