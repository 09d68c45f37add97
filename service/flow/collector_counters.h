// The flow collector's counters per exporter, shared with whoever reports them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "service/flow/flow_record.h"

namespace flowkeeper {

// What one allowed exporter sent.
struct ExporterCounts {
  uint64_t Datagrams = 0;            // datagrams taken
  uint64_t Records = 0;              // flow records decoded (IPv4 and IPv6)
  uint64_t DroppedDatagrams = 0;     // malformed, truncated or over a cap
  uint64_t LostDatagrams = 0;        // sequence gaps (NetFlow v9)
  uint64_t LostRecords = 0;          // sequence gaps (NetFlow v5, IPFIX)
  uint64_t SetsWithoutTemplate = 0;  // data that came before its template
  uint64_t RefusedRecords = 0;       // records claiming more bytes than any line carries
  uint64_t Ipv6Records = 0;
  int64_t Ipv6Bytes = 0;
};

struct CollectorTotals {
  std::map<uint32_t, ExporterCounts> Exporters;  // by IPv4 address
  uint64_t ForeignDatagrams = 0;                 // from addresses not in FlowExporters
};

// Thread-safe: Mutex guards Totals. The collector thread adds a batch at a
// time; any thread reads a copy.
class CollectorCounters {
 public:
  void Add(const CollectorTotals& batch);
  CollectorTotals Snapshot() const;

 private:
  mutable std::mutex Mutex;
  CollectorTotals Totals;  // guarded by Mutex
};

// Adds one datagram's result to `counts`.
void CountDatagram(ExporterCounts& counts, const DatagramResult& result);

}  // namespace flowkeeper
