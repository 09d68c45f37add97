// The flow collector's counters per exporter, shared with whoever reports them.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "service/flow/flow_record.h"

namespace flowkeeper {

// What one allowed exporter sent. Every member is a counter listed once in
// kFields, which Add, the totals and the metrics page all go through.
struct ExporterCounts {
  uint64_t Datagrams = 0;            // datagrams taken
  uint64_t Records = 0;              // flow records decoded (IPv4 and IPv6)
  uint64_t DroppedDatagrams = 0;     // malformed, truncated or over a limit
  uint64_t LostDatagrams = 0;        // sequence gaps counted in datagrams (NetFlow v9)
  uint64_t LostRecords = 0;          // sequence gaps counted in records (NetFlow v5, IPFIX)
  uint64_t SequenceRestarts = 0;     // sequence jumps read as exporter restarts
  uint64_t SetsWithoutTemplate = 0;  // data that came before its template
  uint64_t RefusedRecords = 0;       // records claiming more bytes than any line carries
  uint64_t EvictedDomains = 0;       // domains forgotten under the cap on domains
  uint64_t EvictedTemplates = 0;     // templates forgotten under the cap on templates
  uint64_t Ipv6Records = 0;
  uint64_t Ipv6Bytes = 0;

  // One counter: its metric name and help text, and its member.
  struct Field {
    const char* Name;
    const char* Help;
    uint64_t ExporterCounts::*Member;
  };
  static const std::array<Field, 12> kFields;

  // Adds every counter of `other`, saturating at the largest value.
  void Add(const ExporterCounts& other);
};

struct CollectorTotals {
  std::map<uint32_t, ExporterCounts> Exporters;  // by IPv4 address
  uint64_t ForeignDatagrams = 0;                 // from addresses not in FlowExporters
  uint64_t KernelDroppedDatagrams = 0;           // dropped by the kernel: the socket's buffer was full
};

// Thread-safe: Mutex guards Totals. The collector thread adds a batch at a
// time; any thread reads a copy.
class CollectorCounters {
 public:
  void Add(const CollectorTotals& batch) EXCLUDES(Mutex);
  CollectorTotals Snapshot() const EXCLUDES(Mutex);

 private:
  mutable common::Mutex Mutex;
  CollectorTotals Totals GUARDED_BY(Mutex);
};

// Adds one datagram's result to `counts`.
void CountDatagram(ExporterCounts& counts, const DatagramResult& result);

}  // namespace flowkeeper
