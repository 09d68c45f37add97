// One decoded flow: its IPv4 addresses (with the post-NAT ones when exported) and its bytes.
#pragma once

#include <cstdint>

namespace flowkeeper {

// An IPv4 flow as an exporter reported it, bytes already multiplied by the
// sampling interval. The post-NAT addresses are meaningful only when their
// Has* flag is set (IPFIX IE 225 and 226, also sent by RouterOS in v9).
struct FlowRecord {
  uint32_t Source = 0;
  uint32_t Destination = 0;
  uint32_t PostNatSource = 0;
  uint32_t PostNatDestination = 0;
  bool HasPostNatSource = false;
  bool HasPostNatDestination = false;
  int64_t Bytes = 0;
};

// What one datagram gave besides its IPv4 flows. `Problem` names why the
// datagram was dropped (nothing of it counted), or is null when it was taken;
// the other counts then describe the datagram.
struct DatagramResult {
  const char* Problem = nullptr;
  uint64_t Records = 0;             // flow records decoded (IPv4 and IPv6)
  uint64_t DataRecords = 0;         // every data record read, options data included
  uint64_t OptionsRecords = 0;      // of which options data
  uint64_t Ipv6Records = 0;         // of which IPv6, not put into the IPv4 table
  int64_t Ipv6Bytes = 0;            // their bytes
  uint64_t LostDatagrams = 0;       // NetFlow v9 sequence gaps (it counts datagrams)
  uint64_t LostRecords = 0;         // NetFlow v5 and IPFIX sequence gaps (they count records)
  uint64_t SetsWithoutTemplate = 0; // data sets dropped: their template is not known (yet)
  uint64_t SequenceRestarts = 0;    // 1 when the sequence number jumped: the exporter restarted
  uint64_t DomainsEvicted = 0;      // domains forgotten to make room under the cap on domains
  uint64_t TemplatesEvicted = 0;    // templates forgotten to make room under the cap on templates
  uint64_t RecordsRefused = 0;      // records claiming an implausible byte count, not counted
};

}  // namespace flowkeeper
