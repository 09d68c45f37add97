// The host part of the router address for SSH.
#include "service/naming/ssh_runner.h"

#include <algorithm>

namespace flowkeeper {

std::string SshHostOf(std::string_view router_address) {
  if (router_address.starts_with('[')) {
    const size_t close = router_address.find(']');
    if (close != std::string_view::npos) return std::string(router_address.substr(1, close - 1));
    return std::string(router_address);
  }
  const size_t colon = router_address.find(':');
  if (colon == std::string_view::npos || router_address.find(':', colon + 1) != std::string_view::npos) {
    return std::string(router_address);  // no port, or a bare IPv6 address
  }
  const std::string_view port = router_address.substr(colon + 1);
  const bool numeric = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  return std::string(numeric ? router_address.substr(0, colon) : router_address);
}

}  // namespace flowkeeper
