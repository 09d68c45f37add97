// The flow collector's counters per exporter.
#include "service/flow/collector_counters.h"

namespace flowkeeper {

void CountDatagram(ExporterCounts& counts, const DatagramResult& result) {
  if (result.Problem != nullptr) {
    ++counts.DroppedDatagrams;
    return;
  }
  ++counts.Datagrams;
  counts.Records += result.Records;
  counts.LostDatagrams += result.LostDatagrams;
  counts.LostRecords += result.LostRecords;
  counts.SetsWithoutTemplate += result.SetsWithoutTemplate;
  counts.RefusedRecords += result.RecordsRefused;
  counts.Ipv6Records += result.Ipv6Records;
  counts.Ipv6Bytes += result.Ipv6Bytes;
}

void CollectorCounters::Add(const CollectorTotals& batch) {
  std::lock_guard lock(Mutex);
  for (const auto& [exporter, counts] : batch.Exporters) {
    ExporterCounts& total = Totals.Exporters[exporter];
    total.Datagrams += counts.Datagrams;
    total.Records += counts.Records;
    total.DroppedDatagrams += counts.DroppedDatagrams;
    total.LostDatagrams += counts.LostDatagrams;
    total.LostRecords += counts.LostRecords;
    total.SetsWithoutTemplate += counts.SetsWithoutTemplate;
    total.RefusedRecords += counts.RefusedRecords;
    total.Ipv6Records += counts.Ipv6Records;
    total.Ipv6Bytes += counts.Ipv6Bytes;
  }
  Totals.ForeignDatagrams += batch.ForeignDatagrams;
}

CollectorTotals CollectorCounters::Snapshot() const {
  std::lock_guard lock(Mutex);
  return Totals;
}

}  // namespace flowkeeper
