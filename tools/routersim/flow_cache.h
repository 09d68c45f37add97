// The router's flow cache: traffic gathered per address pair until the active or inactive timeout exports it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "tools/routersim/flow_encoder.h"

namespace flowkeeper::routersim {

// Keeps one open flow per addresses (IPv4 with the post-NAT ones, or
// IPv6), adding each second's bytes and packets to it. A flow is exported
// once it has lasted the active timeout since its first packet, or had no
// packet for the inactive timeout; it carries its first and last packet's
// uptimes. Not thread-safe: one caller (the export's thread).
class FlowCache {
 public:
  FlowCache(std::uint32_t active_timeout_ms, std::uint32_t inactive_timeout_ms)
      : ActiveMs(active_timeout_ms), InactiveMs(inactive_timeout_ms) {}

  // Adds the traffic of the second that ends at `uptime_ms`: a new flow's
  // first packet is taken to be at `since_ms`. Byte and packet counts of a
  // flow that would pass 4 GiB are exported first as a flow of their own.
  void Add(std::span<const SimFlow> flows, std::uint32_t since_ms, std::uint32_t uptime_ms,
           std::vector<SimFlow>& out);
  // Appends to `out` (and forgets) the flows whose timeout has come at `uptime_ms`.
  void Expire(std::uint32_t uptime_ms, std::vector<SimFlow>& out);
  // Appends every open flow to `out` and forgets them.
  void Flush(std::vector<SimFlow>& out);
  std::size_t OpenFlows() const { return Open.size(); }

 private:
  using Key = std::tuple<bool, Ipv6Bytes, Ipv6Bytes, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
  const std::uint32_t ActiveMs;
  const std::uint32_t InactiveMs;
  std::map<Key, SimFlow> Open;
};

}  // namespace flowkeeper::routersim
