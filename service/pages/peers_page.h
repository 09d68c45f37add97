// A host's top remote peers and services as "/api/peers" shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/http/route_table.h"
#include "service/page_types.h"
#include "service/pages/page_source.h"
#include "service/peers/peer_tracker.h"

namespace flowkeeper {

// The answer of "/api/peers?address=A&window=100s|today" for the raw request
// target (window 100s when not given):
// {"address":A,"window":W,"from":T,"to":T,"tracked":B[,"reason":R],"peers":[{"address","sent","received","error"}...],
//  "services":[{"protocol","port","name","sent","received","error"}...]}, each list by
// sent + received, largest first ("tracked" false with the reason for a host beyond the
// tracker's cap); 400 with {"error":reason} for a bad query, 404 for an address
// that `monitored` does not know and of which no flow was seen. Safe from any thread.
JsonAnswer AnswerPeers(const PeerTracker& tracker, std::string_view target,
                       const std::function<bool(uint32_t)>& monitored);

// Why a service without a peer tracker has no peers: it reads the accounting table, or it was told not to keep them.
constexpr std::string_view kPeersFromFlows =
    "peers and services come from flows: the service reads the router's accounting table, "
    "which has no remote addresses or ports (TrafficSource=Flow gives them)";
constexpr std::string_view kPeersNotKept = "peers and services are not kept on this service (setting Peers=No)";

// Registers "/api/peers" under `mount`: AnswerPeers of `peers` for the hosts
// of `hosts`, or without a tracker (null) a 404 with the reason `absent`.
// `peers` and `hosts` must outlive `routes`.
void MountPeersPage(RouteTable& routes, std::string_view mount, const PeerTracker* peers, std::string_view absent,
                    const PageSource& hosts);

// The JSON form of one host's report (as AnswerPeers gives it).
std::string PeersJson(uint32_t address, std::string_view window, const PeerReport& report);

}  // namespace flowkeeper
