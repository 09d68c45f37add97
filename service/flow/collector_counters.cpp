// The flow collector's counters per exporter.
#include "service/flow/collector_counters.h"

#include <limits>

namespace flowkeeper {
namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

const std::array<ExporterCounts::Field, 12> ExporterCounts::kFields = {{
    {"flowkeeper_flow_datagrams_total", "Flow datagrams taken from the exporter.", &ExporterCounts::Datagrams},
    {"flowkeeper_flow_records_total", "Flow records decoded from the exporter (IPv4 and IPv6).",
     &ExporterCounts::Records},
    {"flowkeeper_flow_dropped_datagrams_total", "Datagrams dropped as malformed, truncated or over a limit.",
     &ExporterCounts::DroppedDatagrams},
    {"flowkeeper_flow_lost_datagrams_total",
     "Datagrams missing from the exporter's sequence, for exporters that number datagrams (NetFlow v9).",
     &ExporterCounts::LostDatagrams},
    {"flowkeeper_flow_lost_records_total",
     "Records missing from the exporter's sequence, for exporters that number records (NetFlow v5, IPFIX).",
     &ExporterCounts::LostRecords},
    {"flowkeeper_flow_sequence_restarts_total",
     "Sequence number jumps read as exporter restarts, not as losses.", &ExporterCounts::SequenceRestarts},
    {"flowkeeper_flow_sets_without_template_total", "Data sets dropped because their template was not known.",
     &ExporterCounts::SetsWithoutTemplate},
    {"flowkeeper_flow_refused_records_total",
     "Records refused: more bytes than a 400 Gbit/s line carries in their time.", &ExporterCounts::RefusedRecords},
    {"flowkeeper_flow_evicted_domains_total",
     "Observation domains forgotten to make room for a new one (16 per exporter).", &ExporterCounts::EvictedDomains},
    {"flowkeeper_flow_evicted_templates_total",
     "Templates forgotten to make room for a new one (256 per exporter).", &ExporterCounts::EvictedTemplates},
    {"flowkeeper_flow_ipv6_records_total", "IPv6 flow records decoded from the exporter.",
     &ExporterCounts::Ipv6Records},
    {"flowkeeper_flow_ipv6_bytes_total", "Bytes of the IPv6 flow records decoded from the exporter.",
     &ExporterCounts::Ipv6Bytes},
}};

void ExporterCounts::Add(const ExporterCounts& other) {
  for (const Field& field : kFields) this->*field.Member = SaturatingAdd(this->*field.Member, other.*field.Member);
}

void CountDatagram(ExporterCounts& counts, const DatagramResult& result) {
  ExporterCounts datagram;
  if (result.Problem != nullptr) {
    datagram.DroppedDatagrams = 1;
  } else {
    datagram.Datagrams = 1;
    datagram.Records = result.Records;
    datagram.LostDatagrams = result.LostDatagrams;
    datagram.LostRecords = result.LostRecords;
    datagram.SequenceRestarts = result.SequenceRestarts;
    datagram.SetsWithoutTemplate = result.SetsWithoutTemplate;
    datagram.RefusedRecords = result.RecordsRefused;
    datagram.EvictedDomains = result.DomainsEvicted;
    datagram.EvictedTemplates = result.TemplatesEvicted;
    datagram.Ipv6Records = result.Ipv6Records;
    datagram.Ipv6Bytes = result.Ipv6Bytes > 0 ? static_cast<uint64_t>(result.Ipv6Bytes) : 0;
  }
  counts.Add(datagram);
}

void CollectorCounters::Add(const CollectorTotals& batch) {
  common::MutexLock lock(Mutex);
  for (const auto& [exporter, counts] : batch.Exporters) Totals.Exporters[exporter].Add(counts);
  Totals.ForeignDatagrams = SaturatingAdd(Totals.ForeignDatagrams, batch.ForeignDatagrams);
  Totals.KernelDroppedDatagrams = SaturatingAdd(Totals.KernelDroppedDatagrams, batch.KernelDroppedDatagrams);
}

CollectorTotals CollectorCounters::Snapshot() const {
  common::MutexLock lock(Mutex);
  return Totals;
}

}  // namespace flowkeeper
