// The router's IPv6 neighbour, ARP and DHCP lease listings read as address -> MAC address pairs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/flow/device_lookup.h"

namespace flowkeeper {

using MacAddress = std::array<uint8_t, 6>;

struct NeighbourEntry {
  Ipv6Address Address{};
  MacAddress Mac{};
  bool operator==(const NeighbourEntry&) const = default;
};

struct Ipv4Entry {
  uint32_t Address = 0;  // host byte order, as the traffic table keeps it
  MacAddress Mac{};
  bool operator==(const Ipv4Entry&) const = default;
};

// "B8:27:EB:12:34:56" (or with "-", any letter case) as six bytes; nothing for any other text.
std::optional<MacAddress> ParseMac(std::string_view text);
// Six bytes as "B8:27:EB:12:34:56".
std::string MacText(const MacAddress& mac);
// "2001:db8::1" as 16 bytes; nothing for any other text.
std::optional<Ipv6Address> ParseIpv6(std::string_view text);
// The compressed text form ("2001:db8::1").
std::string Ipv6Text(const Ipv6Address& address);

// The entries of "/ipv6 neighbor print detail without-paging" that pair an
// IPv6 address with a MAC address, in listing order. Records are cut and read
// as the names' listings are (see print_detail.h): keys in any order, extra
// keys ignored. Passed over: records without a `mac-address` (an unresolved
// neighbour), with an address or MAC that does not read, and records flagged
// X (disabled) or I (invalid).
std::vector<NeighbourEntry> ParseNeighbours(std::string_view output);

// The same for "/ip arp print detail without-paging" and for
// "/ip dhcp-server lease print detail without-paging": IPv4 `address` and its
// `mac-address`.
std::vector<Ipv4Entry> ParseIpv4Devices(std::string_view output);

}  // namespace flowkeeper
