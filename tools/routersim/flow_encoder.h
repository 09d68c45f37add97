// Flow datagrams as a RouterOS router exports them: NetFlow v5, NetFlow v9 and IPFIX.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace flowkeeper::routersim {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// One flow to export. The post-NAT addresses equal the addresses where no
// NAT applies. An IPv6 flow has Source6 and Destination6 instead of the
// IPv4 addresses. StartMs and EndMs are the router's uptime at the flow's
// first and last packet.
struct SimFlow {
  std::uint32_t Source = 0;
  std::uint32_t Destination = 0;
  std::uint32_t PostNatSource = 0;
  std::uint32_t PostNatDestination = 0;
  std::uint32_t Bytes = 0;
  std::uint32_t Packets = 0;
  std::uint32_t StartMs = 0;
  std::uint32_t EndMs = 0;
  bool Ipv6 = false;
  Ipv6Bytes Source6{};
  Ipv6Bytes Destination6{};
};

// Encodes flows into datagrams that fit a 1500-byte MTU. NetFlow v9 and
// IPFIX use RouterOS's IPv4 template (ID 258, sixteen fields with the
// post-NAT addresses, IE 225 and 226) and its IPv6 template (ID 259, IE 27
// and 28 with the uptimes 22 and 21), both sent in the first datagram and
// again in every 20th; IPv4 and IPv6 flows go in separate datagrams. v5
// carries no post-NAT addresses and sends the pre-NAT ones, and no IPv6
// flows (they are left out). With a sampling interval N above 1, both
// templates end with samplingInterval (IE 34, 4 bytes) and every record
// carries N there little-endian, as RouterOS writes it; v5 puts N in its
// header. Sequence numbers count as each protocol says (v5 and IPFIX records,
// v9 datagrams). Not thread-safe.
class FlowEncoder {
 public:
  static constexpr std::uint16_t kTemplateId = 258;
  static constexpr std::uint16_t kIpv6TemplateId = 259;
  static constexpr int kTemplateRefresh = 20;

  // REQUIRES: version is 5, 9 or 10; with version 5, sampling below 2^14.
  explicit FlowEncoder(int version, std::uint32_t domain = 0, std::uint32_t sampling = 1)
      : Version(version), Domain(domain), Sampling(sampling) {}

  // Appends the datagrams for `flows` to `out`; `uptime_ms` is the router's uptime.
  void Encode(std::span<const SimFlow> flows, std::uint32_t uptime_ms, std::vector<std::vector<std::uint8_t>>& out);

 private:
  void EncodeV5(std::span<const SimFlow> flows, std::uint32_t uptime_ms, std::vector<std::uint8_t>& datagram);
  void EncodeSets(std::span<const SimFlow> flows, bool ipv6, std::uint32_t uptime_ms,
                  std::vector<std::uint8_t>& datagram);
  std::size_t RecordsPerDatagram(bool ipv6) const;
  std::size_t SamplingLength() const { return Sampling > 1 ? 4 : 0; }  // per record, and per template field

  const int Version;
  const std::uint32_t Domain;
  const std::uint32_t Sampling;
  std::uint32_t Sequence = 0;
  int Datagrams = 0;
};

}  // namespace flowkeeper::routersim
