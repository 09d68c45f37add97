// The flow collector's counters as metric families for "/metrics".
#include "service/pages/flow_metrics.h"

#include "service/traffic/address.h"

#include <string>
#include <utility>

namespace flowkeeper {

namespace {

struct ExporterField {
  const char* Name;
  const char* Help;
  double (*Value)(const ExporterCounts&);
};

constexpr ExporterField kExporterFields[] = {
    {"flowkeeper_flow_datagrams_total", "Flow datagrams taken from the exporter.",
     [](const ExporterCounts& c) { return static_cast<double>(c.Datagrams); }},
    {"flowkeeper_flow_records_total", "Flow records decoded from the exporter (IPv4 and IPv6).",
     [](const ExporterCounts& c) { return static_cast<double>(c.Records); }},
    {"flowkeeper_flow_dropped_datagrams_total", "Datagrams dropped as malformed, truncated or over a limit.",
     [](const ExporterCounts& c) { return static_cast<double>(c.DroppedDatagrams); }},
    {"flowkeeper_flow_lost_datagrams_total", "Datagrams missing from the exporter's sequence (NetFlow v9).",
     [](const ExporterCounts& c) { return static_cast<double>(c.LostDatagrams); }},
    {"flowkeeper_flow_lost_records_total", "Records missing from the exporter's sequence (NetFlow v5, IPFIX).",
     [](const ExporterCounts& c) { return static_cast<double>(c.LostRecords); }},
    {"flowkeeper_flow_sets_without_template_total", "Data sets dropped because their template was not known.",
     [](const ExporterCounts& c) { return static_cast<double>(c.SetsWithoutTemplate); }},
    {"flowkeeper_flow_refused_records_total", "Records refused: more bytes than a 400 Gbit/s line carries in their time.",
     [](const ExporterCounts& c) { return static_cast<double>(c.RefusedRecords); }},
    {"flowkeeper_flow_ipv6_records_total", "IPv6 flow records, counted apart from the IPv4 table.",
     [](const ExporterCounts& c) { return static_cast<double>(c.Ipv6Records); }},
    {"flowkeeper_flow_ipv6_bytes_total", "Bytes of IPv6 flows, counted apart from the IPv4 table.",
     [](const ExporterCounts& c) { return static_cast<double>(c.Ipv6Bytes); }},
};

MetricFamily Single(const char* name, const char* help, uint64_t value) {
  return {name, help, "counter", {{{}, static_cast<double>(value)}}};
}

}  // namespace

std::vector<MetricFamily> FlowMetrics(const CollectorTotals& totals) {
  std::vector<MetricFamily> families;
  for (const ExporterField& field : kExporterFields) {
    MetricFamily family{field.Name, field.Help, "counter", {}};
    for (const auto& [address, counts] : totals.Exporters) {
      family.Samples.push_back({{{"exporter", IPToStr(address)}}, field.Value(counts)});
    }
    families.push_back(std::move(family));
  }
  families.push_back(Single("flowkeeper_flow_foreign_datagrams_total",
                            "Datagrams from addresses that are not allowed exporters.", totals.ForeignDatagrams));
  return families;
}

}  // namespace flowkeeper
