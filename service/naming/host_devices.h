// What the router's tables tell about each monitored host's device: its MAC and the IPv6 addresses credited to it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace flowkeeper {

struct HostDevice {
  std::string Mac;                // "B8:27:EB:12:34:56"; empty when no lease or ARP entry names one
  std::vector<std::string> Ipv6;  // addresses credited to the host in the last 24 h, in text form
};

// IPv4 address (host byte order) -> its device.
using HostDevices = std::unordered_map<uint32_t, HostDevice>;

}  // namespace flowkeeper
