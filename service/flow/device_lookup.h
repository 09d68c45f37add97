// Which monitored IPv4 host an IPv6 address belongs to: the seam between the flow fold and
// the router's device tables (IPv6 neighbours, ARP entries, DHCP leases).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace flowkeeper {

using Ipv6Address = std::array<uint8_t, 16>;  // network byte order

// Thread safety: implementations are called from the flow collector thread while the name
// refresh replaces their tables, so they lock what they share.
class DeviceLookup {
 public:
  virtual ~DeviceLookup() = default;
  // The IPv4 address of the device (MAC address) that owns `address`, when the router's
  // tables say so; nothing for a link-local address (fe80::/10), which is never credited.
  // A found address is remembered as credited to that host (for the host's "ipv6" list).
  virtual std::optional<uint32_t> OwnerOf(const Ipv6Address& address) = 0;
  // The ends of flows whose owner was not known: asks for an early refresh of the tables,
  // a few times for each address only. Called with no address to retry an ask held back
  // earlier. Cheap to call often; the implementation starts at most one refresh each 10 s.
  virtual void AddressUnknown(std::span<const Ipv6Address> addresses) = 0;
};

}  // namespace flowkeeper
