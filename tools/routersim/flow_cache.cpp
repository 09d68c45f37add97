// The router's flow cache: per-pair traffic held until the active or inactive timeout.
#include "tools/routersim/flow_cache.h"

namespace flowkeeper::routersim {

void FlowCache::Add(std::span<const SimFlow> flows, std::uint32_t since_ms, std::uint32_t uptime_ms,
                    std::vector<SimFlow>& out) {
  for (const SimFlow& flow : flows) {
    const Key key{flow.Ipv6,          flow.Source6,       flow.Destination6,       flow.Source,
                  flow.Destination,   flow.PostNatSource, flow.PostNatDestination};
    const auto [at, made] = Open.try_emplace(key, flow);
    SimFlow& open = at->second;
    if (made) {
      open.StartMs = since_ms;
    } else if (std::uint64_t{open.Bytes} + flow.Bytes > UINT32_MAX ||
               std::uint64_t{open.Packets} + flow.Packets > UINT32_MAX) {
      out.push_back(open);
      open = flow;
      open.StartMs = since_ms;
    } else {
      open.Bytes += flow.Bytes;
      open.Packets += flow.Packets;
    }
    open.EndMs = uptime_ms;
  }
}

void FlowCache::Expire(std::uint32_t uptime_ms, std::vector<SimFlow>& out) {
  for (auto at = Open.begin(); at != Open.end();) {
    const SimFlow& flow = at->second;
    if (uptime_ms - flow.StartMs >= ActiveMs || uptime_ms - flow.EndMs >= InactiveMs) {
      out.push_back(flow);
      at = Open.erase(at);
    } else {
      ++at;
    }
  }
}

void FlowCache::Flush(std::vector<SimFlow>& out) {
  for (const auto& [key, flow] : Open) out.push_back(flow);
  Open.clear();
}

}  // namespace flowkeeper::routersim
