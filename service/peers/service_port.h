// What a flow's service is: its protocol and the port that names it, with the names of well-known ports.
#pragma once

#include <cstdint>
#include <string_view>

namespace flowkeeper {

// A service a host talks to or offers: IANA protocol number and port.
struct ServiceKey {
  uint8_t Protocol = 0;
  uint16_t Port = 0;
  bool operator==(const ServiceKey&) const = default;
};

// The service of a flow between the host's `local_port` and the other end's
// `remote_port`. Flow records do not say which side opened the connection, so
// the lower of the two ports names it: services listen on well-known or
// registered ports (below 49152, mostly below 1024), while the side that
// connects takes an ephemeral port (32768 and up on Linux, 49152 and up on
// Windows and macOS). An outbound connection to 443 is "tcp 443", and an
// inbound one to the host's ssh server "tcp 22". A port of 0 (ICMP, or not
// exported) gives way to the other; both 0 give port 0.
ServiceKey ServiceOf(uint8_t protocol, uint16_t local_port, uint16_t remote_port);

// "tcp", "udp", "icmp", "icmpv6", "gre", "esp", "ah", "sctp"; "unknown" for 0
// (not exported); otherwise the number as text, e.g. "41".
std::string_view ProtocolName(uint8_t protocol, char (&digits)[4]);

// The usual name of a well-known port of the protocol ("https" for tcp 443,
// "quic" for udp 443, "dns" for 53), from a small built-in table; empty when
// it has none. Nothing is looked up.
std::string_view PortName(uint8_t protocol, uint16_t port);

}  // namespace flowkeeper
