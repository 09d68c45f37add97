// The IPv6Traffic setting: whether IPv6 flows are credited to the IPv4 host of the same device or counted apart.
#pragma once

#include "common/ini_file.h"
#include "service/module/settings.h"

namespace flowkeeper {

enum class Ipv6Traffic {
  Device,  // credited to the monitored IPv4 host whose device (MAC address) owns the IPv6 address
  Apart,   // not in the host table; counted on their own
};

// Reads IPv6Traffic of `section`: "Device" (the default) or "Apart", any
// letter case. Throws std::runtime_error naming the setting at any other value.
Ipv6Traffic ReadIpv6Traffic(const common::IniFile& file, std::string_view section);

// What the start log says about IPv6 flows, given the setting, whether the
// router's SSH login (which reads its device tables) is set up and whether
// the router's host key is given (without it every query is refused).
std::string Ipv6TrafficLine(Ipv6Traffic setting, bool ssh_login, bool host_key);

}  // namespace flowkeeper
