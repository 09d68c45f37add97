// Told of every flow the fold credits to a monitored host: the seam for per-host breakdowns
// (remote peers, services).
#pragma once

#include <cstdint>
#include <span>

#include "service/flow/device_lookup.h"

namespace flowkeeper {

// One credited flow from the monitored host's side.
struct CreditedFlow {
  uint32_t Host = 0;            // the monitored IPv4 host credited
  bool HostSent = false;        // true: the host sent these bytes; false: it received them
  bool RemoteIsIpv6 = false;
  uint32_t Remote = 0;          // the other end, when IPv4
  Ipv6Address Remote6{};        // the other end, when IPv6
  uint8_t Protocol = 0;         // IANA protocol number (6 tcp, 17 udp); 0 when not exported
  uint16_t LocalPort = 0;       // the host's port
  uint16_t RemotePort = 0;      // the other end's port
  int64_t Bytes = 0;
};

// Thread safety: called on the flow collector thread only, with batches of credited flows.
class FlowObserver {
 public:
  virtual ~FlowObserver() = default;
  virtual void Credited(std::span<const CreditedFlow> flows) = 0;
};

}  // namespace flowkeeper
