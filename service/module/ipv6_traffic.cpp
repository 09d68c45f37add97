// Reads the IPv6Traffic setting and words its effect for the start log.
#include "service/module/ipv6_traffic.h"

#include <stdexcept>
#include <string>

#include "common/text.h"

namespace flowkeeper {

Ipv6Traffic ReadIpv6Traffic(const common::IniFile& file, std::string_view section) {
  const std::string text = file.ReadString(section, "IPv6Traffic", "Device");
  if (common::EqualsIgnoreCase(text, "Device")) return Ipv6Traffic::Device;
  if (common::EqualsIgnoreCase(text, "Apart")) return Ipv6Traffic::Apart;
  throw std::runtime_error("IPv6Traffic \"" + text + "\" is neither Device nor Apart");
}

std::string Ipv6TrafficLine(Ipv6Traffic setting, bool ssh_login, bool host_key) {
  if (setting == Ipv6Traffic::Apart) return "IPv6 traffic: counted apart from the hosts (IPv6Traffic=Apart)";
  if (!ssh_login) {
    return "IPv6 traffic: counted apart from the hosts, because host names are not set up (Mikrotik, "
           "MikrotikSSHUser and MikrotikSSHPassword): the router's device tables are read over the same SSH login";
  }
  if (!host_key) {
    return "IPv6 traffic: unattributed, because MikrotikSSHHostKey is empty: the router's device tables are read "
           "over SSH, which refuses a router whose host key is not given";
  }
  return "IPv6 traffic: credited to the IPv4 host of the same device (the router's IPv6 neighbours, ARP entries "
         "and DHCP leases)";
}

}  // namespace flowkeeper
