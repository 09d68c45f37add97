// Encodes simulated flows as NetFlow v5, NetFlow v9 or IPFIX datagrams with RouterOS's template.
#include "tools/routersim/flow_encoder.h"

#include <algorithm>
#include <array>
#include <utility>

namespace flowkeeper::routersim {
namespace {

constexpr std::size_t kMaxDatagram = 1400;
constexpr std::uint32_t kExportTime = 1765800000;  // fixed: the datagrams depend on the flows only

// RouterOS's IPv4 template: (information element, length).
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 16> kFields{{
    {60, 1}, {22, 4}, {21, 4}, {2, 4}, {1, 4}, {7, 2}, {11, 2}, {10, 4},
    {14, 4}, {4, 1}, {6, 1}, {8, 4}, {12, 4}, {15, 4}, {225, 4}, {226, 4},
}};
constexpr std::size_t kRecordLength = 51;

// RouterOS's IPv6 template.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 13> kIpv6Fields{{
    {60, 1}, {22, 4}, {21, 4}, {2, 4}, {1, 4}, {7, 2}, {11, 2}, {10, 4}, {14, 4}, {4, 1}, {6, 1}, {27, 16}, {28, 16},
}};
constexpr std::size_t kIpv6RecordLength = 63;
constexpr std::size_t kTemplateSetLength = 4 + 4 + kFields.size() * 4 + 4 + kIpv6Fields.size() * 4;

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes `value` big-endian in 2 bytes at `offset`.
void Patch16(std::vector<std::uint8_t>& out, std::size_t offset, std::size_t value) {
  out[offset] = static_cast<std::uint8_t>(value >> 8);
  out[offset + 1] = static_cast<std::uint8_t>(value);
}

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutRecord(std::vector<std::uint8_t>& out, const SimFlow& flow) {
  Put(out, flow.Ipv6 ? 6 : 4, 1);
  Put(out, flow.StartMs, 4);
  Put(out, flow.EndMs, 4);
  Put(out, flow.Packets, 4);
  Put(out, flow.Bytes, 4);
  Put(out, 443, 2);
  Put(out, 50000, 2);
  Put(out, 1, 4);
  Put(out, 2, 4);
  Put(out, 6, 1);
  Put(out, 0x18, 1);
  if (flow.Ipv6) {
    out.insert(out.end(), flow.Source6.begin(), flow.Source6.end());
    out.insert(out.end(), flow.Destination6.begin(), flow.Destination6.end());
    return;
  }
  Put(out, flow.Source, 4);
  Put(out, flow.Destination, 4);
  Put(out, 0, 4);
  Put(out, flow.PostNatSource, 4);
  Put(out, flow.PostNatDestination, 4);
}

// The template, with samplingInterval (IE 34, 4 bytes) last when `sampled`.
template <typename Fields>
void PutTemplate(std::vector<std::uint8_t>& out, std::uint16_t id, const Fields& fields, bool sampled) {
  Put(out, id, 2);
  Put(out, fields.size() + (sampled ? 1 : 0), 2);
  for (const auto& [element, length] : fields) {
    Put(out, element, 2);
    Put(out, length, 2);
  }
  if (sampled) {
    Put(out, 34, 2);
    Put(out, 4, 2);
  }
}

}  // namespace

std::size_t FlowEncoder::RecordsPerDatagram(bool ipv6) const {
  if (Version == 5) return 30;
  const std::size_t header = Version == 9 ? 20 : 16;
  return (kMaxDatagram - header - kTemplateSetLength - 2 * SamplingLength() - 4) /
         ((ipv6 ? kIpv6RecordLength : kRecordLength) + SamplingLength());
}

void FlowEncoder::Encode(std::span<const SimFlow> flows, std::uint32_t uptime_ms,
                         std::vector<std::vector<std::uint8_t>>& out) {
  std::vector<SimFlow> ipv4, ipv6;
  for (const SimFlow& flow : flows) (flow.Ipv6 ? ipv6 : ipv4).push_back(flow);
  for (const bool v6 : {false, true}) {
    const std::vector<SimFlow>& kind = v6 ? ipv6 : ipv4;
    if (v6 && Version == 5) break;
    const std::size_t per_datagram = RecordsPerDatagram(v6);
    for (std::size_t start = 0; start < kind.size(); start += per_datagram) {
      const std::span<const SimFlow> part =
          std::span<const SimFlow>(kind).subspan(start, std::min(per_datagram, kind.size() - start));
      std::vector<std::uint8_t>& datagram = out.emplace_back();
      if (Version == 5) {
        EncodeV5(part, uptime_ms, datagram);
      } else {
        EncodeSets(part, v6, uptime_ms, datagram);
      }
    }
  }
}

void FlowEncoder::EncodeV5(std::span<const SimFlow> flows, std::uint32_t uptime_ms, std::vector<std::uint8_t>& datagram) {
  Put(datagram, 5, 2);
  Put(datagram, flows.size(), 2);
  Put(datagram, uptime_ms, 4);
  Put(datagram, kExportTime, 4);
  Put(datagram, 0, 4);
  Put(datagram, Sequence, 4);
  Put(datagram, 0, 2);  // engine type and ID
  // Sampling mode 01 (deterministic) in the top 2 bits, the interval in the other 14.
  Put(datagram, Sampling > 1 ? 0x4000u | Sampling : 0, 2);
  for (const SimFlow& flow : flows) {
    Put(datagram, flow.Source, 4);
    Put(datagram, flow.Destination, 4);
    Put(datagram, 0, 4);
    Put(datagram, 1, 2);
    Put(datagram, 2, 2);
    Put(datagram, flow.Packets, 4);
    Put(datagram, flow.Bytes, 4);
    Put(datagram, flow.StartMs, 4);
    Put(datagram, flow.EndMs, 4);
    Put(datagram, 443, 2);
    Put(datagram, 50000, 2);
    Put(datagram, 0, 1);
    Put(datagram, 0x18, 1);
    Put(datagram, 6, 1);
    Put(datagram, 0, 1);
    Put(datagram, 0, 8);
  }
  Sequence += static_cast<std::uint32_t>(flows.size());
}

void FlowEncoder::EncodeSets(std::span<const SimFlow> flows, bool ipv6, std::uint32_t uptime_ms,
                             std::vector<std::uint8_t>& datagram) {
  const bool ipfix = Version == 10;
  Put(datagram, static_cast<std::uint64_t>(Version), 2);
  Put(datagram, 0, 2);  // IPFIX length or v9 record count, set below
  if (!ipfix) Put(datagram, uptime_ms, 4);
  Put(datagram, kExportTime, 4);
  Put(datagram, Sequence, 4);
  Put(datagram, Domain, 4);
  const bool with_template = Datagrams % kTemplateRefresh == 0;
  if (with_template) {
    Put(datagram, ipfix ? 2 : 0, 2);
    Put(datagram, kTemplateSetLength + 2 * SamplingLength(), 2);
    PutTemplate(datagram, kTemplateId, kFields, Sampling > 1);
    PutTemplate(datagram, kIpv6TemplateId, kIpv6Fields, Sampling > 1);
  }
  const std::size_t set_start = datagram.size();
  Put(datagram, ipv6 ? kIpv6TemplateId : kTemplateId, 2);
  Put(datagram, 0, 2);
  for (const SimFlow& flow : flows) {
    PutRecord(datagram, flow);
    if (Sampling > 1) PutLittleEndian(datagram, Sampling);
  }
  // NetFlow v9 pads a flowset to 4 bytes; IPFIX needs no padding.
  while (!ipfix && (datagram.size() - set_start) % 4 != 0) datagram.push_back(0);
  Patch16(datagram, set_start + 2, datagram.size() - set_start);
  Patch16(datagram, 2, ipfix ? datagram.size() : flows.size() + (with_template ? 2 : 0));
  Sequence += ipfix ? static_cast<std::uint32_t>(flows.size()) : 1;
  ++Datagrams;
}

}  // namespace flowkeeper::routersim
