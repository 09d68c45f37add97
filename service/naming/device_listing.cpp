// Reads the router's neighbour, ARP and lease listings into address -> MAC address pairs.
#include "service/naming/device_listing.h"

#include <arpa/inet.h>

#include <charconv>

#include "common/dotted_address.h"
#include "service/naming/print_detail.h"

namespace flowkeeper {
namespace {

// Calls `take(address text, mac)` for every record that names a usable device.
template <typename Take>
void ForEachDevice(std::string_view output, Take take) {
  ForEachRecord(output, [&](std::string_view record) {
    const std::vector<std::string> items = RecordItems(record);
    const std::string flags = RecordFlags(items);
    if (flags.find_first_of("XI") != std::string::npos) return;
    const std::optional<MacAddress> mac = ParseMac(ItemValue(items, "mac-address"));
    if (mac) take(ItemValue(items, "address"), *mac);
  });
}

}  // namespace

std::optional<MacAddress> ParseMac(std::string_view text) {
  MacAddress mac{};
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < mac.size(); ++i) {
    const char* start = text.data() + 3 * i;
    if (i > 0 && start[-1] != ':' && start[-1] != '-') return std::nullopt;
    const auto [end, error] = std::from_chars(start, start + 2, mac[i], 16);
    if (error != std::errc() || end != start + 2) return std::nullopt;
  }
  return mac;
}

std::string MacText(const MacAddress& mac) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : mac) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::optional<Ipv6Address> ParseIpv6(std::string_view text) {
  const std::string copy(text);
  Ipv6Address address{};
  if (inet_pton(AF_INET6, copy.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

std::string Ipv6Text(const Ipv6Address& address) {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, address.data(), text, sizeof text);
}

std::vector<NeighbourEntry> ParseNeighbours(std::string_view output) {
  std::vector<NeighbourEntry> entries;
  ForEachDevice(output, [&](std::string_view text, const MacAddress& mac) {
    if (const std::optional<Ipv6Address> address = ParseIpv6(text)) entries.push_back({*address, mac});
  });
  return entries;
}

std::vector<Ipv4Entry> ParseIpv4Devices(std::string_view output) {
  std::vector<Ipv4Entry> entries;
  ForEachDevice(output, [&](std::string_view text, const MacAddress& mac) {
    if (const std::optional<uint32_t> address = common::ParseDottedAddress(text)) entries.push_back({*address, mac});
  });
  return entries;
}

}  // namespace flowkeeper
