// A host's top remote peers and services as "/api/peers" shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/page_types.h"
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

// The JSON form of one host's report (as AnswerPeers gives it).
std::string PeersJson(uint32_t address, std::string_view window, const PeerReport& report);

}  // namespace flowkeeper
