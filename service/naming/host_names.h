// Names of hosts by address, as the router's static DNS entries and DHCP leases give them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace flowkeeper {

// Lets a std::string_view find a std::string key without making a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Dotted address ("192.168.20.15") -> name, 8-bit text as the router sent it.
using HostNames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

}  // namespace flowkeeper
