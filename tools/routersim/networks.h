// Monitored networks of the router simulator: parsing "network/mask" lists and placing hosts in them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper::routersim {

// One IPv4 network; addresses have the first octet in the most significant byte.
// Address has no host bits set.
struct Network {
  std::uint32_t Address = 0;
  std::uint32_t Mask = 0;

  bool Contains(std::uint32_t address) const { return (address & Mask) == Address; }
  // Host addresses: every address but the network and the broadcast address.
  std::uint64_t UsableCount() const;
};

// Parses a dotted IPv4 address "a.b.c.d" (four decimal octets 0..255, nothing else).
// Throws std::invalid_argument naming the text.
std::uint32_t ParseAddress(std::string_view text);

// Dotted text of `address`, octets in decimal without leading zeros.
std::string FormatAddress(std::uint32_t address);

// Parses a comma-separated list of "network/mask" pairs; the mask is dotted
// ("255.255.252.0") or a prefix length ("22"). Host bits in the network are
// cleared, as the monitor masks them too. Throws std::invalid_argument for an
// empty list, a bad address, a non-contiguous mask or two overlapping networks.
std::vector<Network> ParseNetworks(std::string_view list);

// True when any network contains `address`.
bool AnyContains(const std::vector<Network>& networks, std::uint32_t address);

// `count` distinct host addresses spread evenly over `networks`, sorted
// ascending. Never a network or broadcast address. In networks larger than
// /24 the two inner addresses ending in .255 and .0 come first, because they
// are hosts a monitor must count. Throws std::invalid_argument when the
// networks hold fewer than `count` host addresses.
std::vector<std::uint32_t> PlaceHosts(const std::vector<Network>& networks, std::uint64_t count);

}  // namespace flowkeeper::routersim
