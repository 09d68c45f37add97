// Networks written as CIDR prefixes (IPv4 and IPv6), and the allow list of the clients that are answered.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// One network: an address and the number of leading bits that count. IPv4
// networks are held as their IPv4-mapped IPv6 form (::ffff:a.b.c.d, 96 bits
// more), so that an IPv4 client on an IPv6 socket matches them as well.
class NetworkPrefix {
 public:
  // "192.168.20.0/22", "2001:db8::/32", or a single address (all bits
  // count). Throws std::invalid_argument with the reason when the text is
  // no such network, the length is out of range, or the address has bits set
  // beyond its prefix (a typing error that would silently widen or move it).
  static NetworkPrefix Parse(std::string_view text);
  // Every address of `address`'s family (0.0.0.0/0 or ::/0).
  static NetworkPrefix WholeFamily(const boost::asio::ip::address& address);
  // The addresses a client reaching `listen` may come from: the loopback
  // network for a loopback address, else its whole family (an IPv6
  // wildcard on a dual-stack socket: every address).
  static NetworkPrefix ClientsOf(const boost::asio::ip::address& listen, bool dual_stack);
  // The network of `v4_length` bits (for an IPv4 or IPv4-mapped address) or
  // `v6_length` bits (for an IPv6 one) that holds `address`.
  static NetworkPrefix Around(const boost::asio::ip::address& address, int v4_length, int v6_length);

  bool Contains(const boost::asio::ip::address& address) const;
  bool Overlaps(const NetworkPrefix& other) const;
  std::string Text() const;  // as written, in canonical form

 private:
  NetworkPrefix(std::array<std::uint8_t, 16> bytes, int length) : Address(bytes), Length(length) {}
  std::array<std::uint8_t, 16> Masked() const;  // the address with the bits beyond the prefix cleared

  std::array<std::uint8_t, 16> Address{};
  int Length = 0;  // 0 to 128, of the IPv6 form
};

// The networks whose clients are answered; an empty list answers everyone.
class AllowList {
 public:
  AllowList() = default;
  explicit AllowList(std::vector<NetworkPrefix> networks) : Networks(std::move(networks)) {}

  bool Empty() const { return Networks.empty(); }
  bool Admits(const boost::asio::ip::address& client) const;
  // Whether some client of `range` would be answered.
  bool AdmitsSomeOf(const NetworkPrefix& range) const;

 private:
  std::vector<NetworkPrefix> Networks;
};

}  // namespace flowkeeper
