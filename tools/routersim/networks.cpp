// Parsing of monitored networks and placement of simulated hosts in them.
#include "tools/routersim/networks.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "common/dotted_address.h"
#include "common/fields.h"

namespace flowkeeper::routersim {
namespace {

bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

std::uint32_t ParseMask(std::string_view text) {
  std::uint32_t prefix = 0;
  std::uint32_t mask = 0;
  if (text.find('.') == std::string_view::npos) {
    if (!ParseNumber(text, 32, prefix)) {
      throw std::invalid_argument("'" + std::string(text) + "' is not a valid network mask");
    }
    mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  } else {
    mask = ParseAddress(text);
  }
  // A contiguous mask is ones followed by zeros: its complement plus one is a power of two.
  const std::uint32_t host_bits = ~mask;
  if ((host_bits & (host_bits + 1)) != 0) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid network mask");
  }
  return mask;
}

std::uint64_t NetworkSize(const Network& network) { return std::uint64_t{~network.Mask} + 1; }

// Offset inside `network` of the index-th host in placement order: first the
// inner .255 and .0 addresses (networks of 512 addresses or more), then the
// others from the bottom up.
std::uint32_t HostOffset(const Network& network, std::uint64_t index) {
  if (NetworkSize(network) < 512) return static_cast<std::uint32_t>(index + 1);
  if (index < 2) return static_cast<std::uint32_t>(255 + index);
  std::uint64_t offset = index - 2 + 1;
  if (offset >= 255) offset += 2;
  return static_cast<std::uint32_t>(offset);
}

}  // namespace

std::uint64_t Network::UsableCount() const {
  const std::uint64_t size = NetworkSize(*this);
  return size < 4 ? 0 : size - 2;
}

std::uint32_t ParseAddress(std::string_view text) {
  const std::optional<std::uint32_t> address = common::ParseDottedAddress(text);
  if (!address) throw std::invalid_argument("'" + std::string(text) + "' is not a valid IPv4 address");
  return *address;
}

std::string FormatAddress(std::uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) text += '.';
    text += std::to_string(address >> shift & 255);
  }
  return text;
}

std::vector<Network> ParseNetworks(std::string_view list) {
  if (list.empty()) throw std::invalid_argument("the list of networks is empty");
  std::vector<Network> networks;
  std::string rest(list);
  while (!rest.empty()) {
    const std::string item = common::SplitFirst(rest, ',');
    const std::size_t slash = item.find('/');
    if (slash == std::string::npos) {
      throw std::invalid_argument("'" + item + "' is not of the form network/mask");
    }
    Network network;
    network.Mask = ParseMask(std::string_view(item).substr(slash + 1));
    network.Address = ParseAddress(std::string_view(item).substr(0, slash)) & network.Mask;
    for (const Network& other : networks) {
      if (other.Contains(network.Address) || network.Contains(other.Address)) {
        throw std::invalid_argument("networks " + FormatAddress(other.Address) + "/" +
                                    FormatAddress(other.Mask) + " and " + item + " overlap");
      }
    }
    networks.push_back(network);
  }
  return networks;
}

bool AnyContains(const std::vector<Network>& networks, std::uint32_t address) {
  return std::any_of(networks.begin(), networks.end(),
                     [address](const Network& network) { return network.Contains(address); });
}

std::vector<std::uint32_t> PlaceHosts(const std::vector<Network>& networks, std::uint64_t count) {
  std::uint64_t capacity = 0;
  for (const Network& network : networks) capacity += network.UsableCount();
  if (count > capacity) {
    throw std::invalid_argument("cannot place " + std::to_string(count) + " hosts: the networks hold only " +
                                std::to_string(capacity) + " host addresses");
  }
  // Share the hosts out evenly; a network that is full passes its share on.
  std::vector<std::uint64_t> shares(networks.size(), 0);
  std::uint64_t remaining = count;
  while (remaining > 0) {
    std::uint64_t open = 0;
    for (std::size_t i = 0; i < networks.size(); ++i) if (shares[i] < networks[i].UsableCount()) ++open;
    const std::uint64_t share = std::max<std::uint64_t>(1, remaining / open);
    for (std::size_t i = 0; i < networks.size() && remaining > 0; ++i) {
      const std::uint64_t added = std::min({share, networks[i].UsableCount() - shares[i], remaining});
      shares[i] += added;
      remaining -= added;
    }
  }
  std::vector<std::uint32_t> hosts;
  hosts.reserve(count);
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const Network& network = networks[i];
    const std::uint64_t usable = network.UsableCount();
    const std::uint64_t first = NetworkSize(network) < 512 ? 0 : 2;
    for (std::uint64_t j = 0; j < shares[i]; ++j) {
      // Inner .255/.0 first, the others evenly spaced over the rest of the network.
      const std::uint64_t index =
          j < first ? j : first + (j - first) * (usable - first) / (shares[i] - first);
      hosts.push_back(network.Address + HostOffset(network, index));
    }
  }
  std::sort(hosts.begin(), hosts.end());
  return hosts;
}

}  // namespace flowkeeper::routersim
