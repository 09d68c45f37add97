// Data sets of NetFlow v9 and IPFIX: records decoded by their template into flows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "service/flow/exporter_table.h"
#include "service/flow/flow_record.h"

namespace flowkeeper {

// Records claiming more bytes than this (after sampling) are refused: no
// link carries that much in one flow, and it keeps the totals far from overflow.
constexpr int64_t kMaxRecordBytes = int64_t{1} << 48;

// Reads the body of one data set (after its set header) with `flow_template`:
// an options template's records set the domain's sampling rate (IE 34
// samplingInterval or IE 50 samplerRandomInterval, read by
// ReadSamplingInterval; else IE 305 with IE 306); a data template's
// records become flows. The bytes are octetDeltaCount (IE 1), else
// postOctetDeltaCount (IE 23), in any size from 1 to 8 bytes, times the
// sampling rate: `stated` (the exporter's FlowSampling) when given, else the
// record's own rate (the same elements as in options data), else the domain's,
// else 1 (recorded in `result` with the rate's source). Records with IPv4 addresses (IE 8, 12, 225,
// 226) or both IPv6 addresses (IE 27, 28) go to `out`, IPv6 ones also
// counted in `result`; records with neither or without bytes are skipped,
// records over kMaxRecordBytes or faster than any line (FasterThanAnyLine)
// counted as refused. The duration comes from flowStart/End Milliseconds,
// Microseconds or Seconds (IE 150 to 155, mixed forms allowed), else from
// flowStart/EndSysUpTime (IE 22, 21); protocol and ports from IE 4, 7, 11. Enterprise fields are
// skipped by their length. Bytes after the last record too few for another
// are padding. Returns a problem text when a record runs past the set.
const char* ReadDataSet(std::span<const uint8_t> body, const FlowTemplate& flow_template, DomainState& domain,
                        std::optional<SamplingRate> stated, DatagramResult& result, std::vector<FlowRecord>& out);

}  // namespace flowkeeper
