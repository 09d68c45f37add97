// What a flow's service is: its protocol and the port that names it, with the names of well-known ports.
#include "service/peers/service_port.h"

#include <algorithm>
#include <charconv>

namespace flowkeeper {
namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kAnyProtocol = 0;

struct PortNameRow {
  uint8_t Protocol;  // kAnyProtocol: tcp and udp alike
  uint16_t Port;
  std::string_view Name;
};

constexpr PortNameRow kPortNames[] = {
    {kTcp, 20, "ftp-data"},    {kTcp, 21, "ftp"},          {kTcp, 22, "ssh"},
    {kTcp, 23, "telnet"},      {kTcp, 25, "smtp"},         {kAnyProtocol, 53, "dns"},
    {kUdp, 67, "dhcp"},        {kUdp, 68, "dhcp"},         {kUdp, 69, "tftp"},
    {kTcp, 80, "http"},        {kTcp, 110, "pop3"},        {kUdp, 123, "ntp"},
    {kUdp, 137, "netbios"},    {kUdp, 138, "netbios"},     {kTcp, 139, "netbios"},
    {kTcp, 143, "imap"},       {kUdp, 161, "snmp"},        {kTcp, 179, "bgp"},
    {kTcp, 389, "ldap"},       {kTcp, 443, "https"},       {kUdp, 443, "quic"},
    {kTcp, 445, "smb"},        {kTcp, 465, "smtps"},       {kUdp, 500, "ike"},
    {kUdp, 514, "syslog"},     {kTcp, 587, "submission"},  {kTcp, 636, "ldaps"},
    {kTcp, 853, "dns-tls"},    {kTcp, 993, "imaps"},       {kTcp, 995, "pop3s"},
    {kUdp, 1194, "openvpn"},   {kUdp, 1900, "ssdp"},       {kTcp, 3306, "mysql"},
    {kTcp, 3389, "rdp"},       {kAnyProtocol, 3478, "stun"}, {kUdp, 4500, "ipsec-nat"},
    {kAnyProtocol, 5060, "sip"}, {kUdp, 5353, "mdns"},     {kTcp, 5432, "postgresql"},
    {kTcp, 8080, "http-alt"},  {kTcp, 8291, "winbox"},     {kTcp, 8728, "routeros-api"},
    {kUdp, 51820, "wireguard"},
};

}  // namespace

ServiceKey ServiceOf(uint8_t protocol, uint16_t local_port, uint16_t remote_port) {
  if (local_port == 0 || remote_port == 0) return {protocol, std::max(local_port, remote_port)};
  return {protocol, std::min(local_port, remote_port)};
}

std::string_view ProtocolName(uint8_t protocol, char (&digits)[4]) {
  switch (protocol) {
    case 0: return "unknown";
    case 1: return "icmp";
    case kTcp: return "tcp";
    case kUdp: return "udp";
    case 47: return "gre";
    case 50: return "esp";
    case 51: return "ah";
    case 58: return "icmpv6";
    case 132: return "sctp";
    default: {
      const auto end = std::to_chars(digits, digits + sizeof digits, protocol).ptr;
      return {digits, static_cast<std::size_t>(end - digits)};
    }
  }
}

std::string_view PortName(uint8_t protocol, uint16_t port) {
  if (protocol != kTcp && protocol != kUdp) return {};
  for (const PortNameRow& row : kPortNames) {
    if (row.Port == port && (row.Protocol == protocol || row.Protocol == kAnyProtocol)) return row.Name;
  }
  return {};
}

}  // namespace flowkeeper
