// Folding decoded flows into the host table: which host sent, which received.
#pragma once

#include <span>

#include "service/flow/flow_record.h"
#include "service/traffic/sniff.h"

namespace flowkeeper {

// The accounting row a flow stands for: the source is the flow's source
// when `sniff` monitors it, else its post-NAT source when exported; the
// destination likewise, else its post-NAT destination. So a download that
// the router reports towards its public address, with the LAN host only
// as post-NAT destination, is credited to the LAN host.
// Asks sniff.IsMonitored, which takes the table's lock for each address:
// never call it from inside a TSniff operation (TSniff's public operations
// are EXCLUDES(Lock)).
TrafficRow AttributeFlow(const TSniff& sniff, const FlowRecord& flow);

// AttributeFlow and TSniff::AddTrafficRows for every flow, in batches that
// hold the table's Lock briefly. Does not reset deltas or push windows.
// Takes sniff.Lock.
void FoldFlows(TSniff& sniff, std::span<const FlowRecord> flows);

}  // namespace flowkeeper
