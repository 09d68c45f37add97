// One decoded flow: its addresses (IPv4 with the post-NAT ones, or IPv6), ports, bytes and duration.
#pragma once

#include <cstdint>
#include <optional>

#include "service/flow/device_lookup.h"
#include "service/flow/sampling.h"

namespace flowkeeper {

// A flow as an exporter reported it, bytes already multiplied by the
// sampling interval. An IPv4 flow has Source and Destination; an IPv6 flow
// (Ipv6 set) has Source6 and Destination6 instead. The post-NAT addresses
// are meaningful only when their Has* flag is set (IPFIX IE 225 and 226,
// also sent by RouterOS in v9). Protocol and ports are 0 when not exported.
struct FlowRecord {
  uint32_t Source = 0;
  uint32_t Destination = 0;
  uint32_t PostNatSource = 0;
  uint32_t PostNatDestination = 0;
  bool HasPostNatSource = false;
  bool HasPostNatDestination = false;
  bool Ipv6 = false;
  uint8_t Protocol = 0;
  uint16_t SourcePort = 0;
  uint16_t DestinationPort = 0;
  Ipv6Address Source6{};
  Ipv6Address Destination6{};
  int64_t Bytes = 0;
  // End minus start in milliseconds, when the record carries both in one
  // form and the end is not before the start.
  std::optional<int64_t> DurationMs;
};

// The fastest line a flow is believed: 400 Gbit/s. A record claiming more
// bytes than this over its duration (at least one second) is refused.
constexpr int64_t kMaxLineBytesPerSecond = int64_t{50'000'000'000};

// True when `bytes` over `duration_ms` (no value: one second) exceed
// kMaxLineBytesPerSecond; exact for every byte count up to 2^63.
inline bool FasterThanAnyLine(uint64_t bytes, std::optional<int64_t> duration_ms) {
  const int64_t ms = duration_ms && *duration_ms > 1000 ? *duration_ms : 1000;
  constexpr int64_t kBytesPerMs = kMaxLineBytesPerSecond / 1000;
  // Past this duration no 63-bit count exceeds the line, and the product below cannot overflow.
  constexpr int64_t kLongest = INT64_MAX / kBytesPerMs;
  return ms < kLongest && bytes > static_cast<uint64_t>(ms * kBytesPerMs);
}

// What one datagram gave besides its flows. `Problem` names why the
// datagram was dropped (nothing of it counted), or is null when it was taken;
// the other counts then describe the datagram.
struct DatagramResult {
  const char* Problem = nullptr;
  uint64_t Records = 0;             // flow records decoded (IPv4 and IPv6)
  uint64_t DataRecords = 0;         // every data record read, options data included
  uint64_t OptionsRecords = 0;      // of which options data
  uint64_t Ipv6Records = 0;         // of the flow records, IPv6
  int64_t Ipv6Bytes = 0;            // their bytes
  uint64_t LostDatagrams = 0;       // NetFlow v9 sequence gaps (it counts datagrams)
  uint64_t LostRecords = 0;         // NetFlow v5 and IPFIX sequence gaps (they count records)
  uint64_t SetsWithoutTemplate = 0; // data sets dropped: their template is not known (yet)
  uint64_t SequenceRestarts = 0;    // 1 when the sequence number jumped: the exporter restarted
  uint64_t DomainsEvicted = 0;      // domains forgotten to make room under the cap on domains
  uint64_t TemplatesEvicted = 0;    // templates forgotten to make room under the cap on templates
  uint64_t RecordsRefused = 0;      // records claiming more bytes than any line carries, not counted
  uint32_t Domain = 0;  // the observation domain (IPFIX), source ID (v9) or engine (v5)
  // The rate the datagram's last counted flow record was scaled by, and where it came from.
  SamplingRate Sampling;
  SamplingSource SamplingFrom = SamplingSource::None;
  // The last sampling interval whose byte order was in question (see IntervalReading), unless a setting states the rate.
  std::optional<IntervalValue> OddInterval;
};

}  // namespace flowkeeper
