// Networks written as CIDR prefixes (IPv4 and IPv6), and the allow list of the clients that are answered.
#include "service/http/network_prefix.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "common/dotted_address.h"

namespace flowkeeper {

namespace {

using Bytes = std::array<std::uint8_t, 16>;
constexpr int kMappedBits = 96;  // ::ffff: before an IPv4 address

Bytes MappedBytes(std::uint32_t v4) {
  Bytes bytes{};
  bytes[10] = bytes[11] = 0xff;
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(v4 >> (24 - 8 * i));
  return bytes;
}

Bytes BytesOf(const boost::asio::ip::address& address) {
  if (address.is_v4()) return MappedBytes(address.to_v4().to_uint());
  return address.to_v6().to_bytes();
}

// Whether the first `length` bits of `a` and `b` are equal.
bool SameFirstBits(const Bytes& a, const Bytes& b, int length) {
  const auto whole = static_cast<std::size_t>(length / 8);
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin())) return false;
  const int rest = length % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

NetworkPrefix NetworkPrefix::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::string_view address_text = text.substr(0, slash);
  Bytes bytes{};
  int offset = 0;
  int family_bits = 128;
  if (const std::optional<std::uint32_t> v4 = common::ParseDottedAddress(address_text)) {
    bytes = MappedBytes(*v4);
    offset = kMappedBits;
    family_bits = 32;
  } else {
    boost::system::error_code error;
    const auto v6 = boost::asio::ip::make_address_v6(std::string(address_text), error);
    if (error || address_text.find('%') != std::string_view::npos) {
      throw std::invalid_argument("\"" + std::string(text) +
                                  "\" is no network like 192.168.20.0/22 or 2001:db8::/32");
    }
    bytes = v6.to_bytes();
  }
  int length = family_bits;
  if (slash != std::string_view::npos) {
    const std::string_view length_text = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (length_text.empty() || error != std::errc() || end != length_text.data() + length_text.size() ||
        length < 0 || length > family_bits) {
      throw std::invalid_argument("\"" + std::string(text) + "\" has a prefix length that is not a number from 0 to " +
                                  std::to_string(family_bits));
    }
  }
  const NetworkPrefix prefix(bytes, offset + length);
  if (prefix.Masked() != bytes) {
    throw std::invalid_argument("\"" + std::string(text) + "\" has address bits set beyond its prefix length (" +
                                NetworkPrefix(prefix.Masked(), prefix.Length).Text() + " is the network)");
  }
  return prefix;
}

NetworkPrefix NetworkPrefix::WholeFamily(const boost::asio::ip::address& address) {
  return address.is_v4() ? NetworkPrefix(MappedBytes(0), kMappedBits) : NetworkPrefix(Bytes{}, 0);
}

NetworkPrefix NetworkPrefix::ClientsOf(const boost::asio::ip::address& listen, bool dual_stack) {
  if (listen.is_v4() && listen.to_v4().is_loopback()) return NetworkPrefix(MappedBytes(0x7f000000), kMappedBits + 8);
  if (listen.is_v6() && listen.to_v6().is_loopback()) return NetworkPrefix(listen.to_v6().to_bytes(), 128);
  if (listen.is_v6() && !dual_stack) return NetworkPrefix(Bytes{}, 0);
  return WholeFamily(listen);
}

NetworkPrefix NetworkPrefix::Around(const boost::asio::ip::address& address, int v4_length, int v6_length) {
  const Bytes bytes = BytesOf(address);
  const bool v4 = boost::asio::ip::address_v6(bytes).is_v4_mapped();
  const NetworkPrefix exact(bytes, v4 ? kMappedBits + v4_length : v6_length);
  return NetworkPrefix(exact.Masked(), exact.Length);
}

Bytes NetworkPrefix::Masked() const {
  Bytes masked{};
  for (int bit = 0; bit < Length; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const auto flag = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    masked[byte] = static_cast<std::uint8_t>(masked[byte] | (Address[byte] & flag));
  }
  return masked;
}

bool NetworkPrefix::Contains(const boost::asio::ip::address& address) const {
  return SameFirstBits(Address, BytesOf(address), Length);
}

bool NetworkPrefix::Overlaps(const NetworkPrefix& other) const {
  return SameFirstBits(Address, other.Address, std::min(Length, other.Length));
}

std::string NetworkPrefix::Text() const {
  const boost::asio::ip::address_v6 v6(Address);
  if (v6.is_v4_mapped() && Length >= kMappedBits) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string() + "/" +
           std::to_string(Length - kMappedBits);
  }
  return v6.to_string() + "/" + std::to_string(Length);
}

bool AllowList::Admits(const boost::asio::ip::address& client) const {
  return Networks.empty() ||
         std::any_of(Networks.begin(), Networks.end(), [&](const NetworkPrefix& n) { return n.Contains(client); });
}

bool AllowList::AdmitsSomeOf(const NetworkPrefix& range) const {
  return Networks.empty() ||
         std::any_of(Networks.begin(), Networks.end(), [&](const NetworkPrefix& n) { return n.Overlaps(range); });
}

}  // namespace flowkeeper
