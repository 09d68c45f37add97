// Per-exporter decoding state, with caps on exporters, domains and templates.
#include "service/flow/exporter_table.h"

#include <utility>

namespace flowkeeper {

DomainState* ExporterTable::Domain(uint32_t exporter, uint16_t version, uint32_t domain) {
  auto found = Exporters.find(exporter);
  if (found == Exporters.end()) {
    if (Exporters.size() >= kMaxExporters) return nullptr;
    found = Exporters.emplace(exporter, Exporter{}).first;
  }
  std::unordered_map<uint64_t, DomainState>& domains = found->second.Domains;
  const uint64_t key = (uint64_t{version} << 32) | domain;
  auto state = domains.find(key);
  if (state == domains.end()) {
    if (domains.size() >= kMaxDomainsPerExporter) return nullptr;
    state = domains.emplace(key, DomainState{}).first;
  }
  return &state->second;
}

bool ExporterTable::StoreTemplate(uint32_t exporter, DomainState& domain, uint16_t id,
                                  FlowTemplate flow_template) {
  Exporter& owner = Exporters[exporter];
  auto found = domain.Templates.find(id);
  if (found != domain.Templates.end()) {
    found->second = std::move(flow_template);
    return true;
  }
  if (owner.TemplateCount >= kMaxTemplatesPerExporter) return false;
  domain.Templates.emplace(id, std::move(flow_template));
  ++owner.TemplateCount;
  return true;
}

void ExporterTable::Withdraw(uint32_t exporter, DomainState& domain, uint16_t id, bool all, bool options) {
  Exporter& owner = Exporters[exporter];
  for (auto it = domain.Templates.begin(); it != domain.Templates.end();) {
    const bool match = all ? it->second.Options == options : it->first == id;
    if (match) {
      it = domain.Templates.erase(it);
      --owner.TemplateCount;
    } else {
      ++it;
    }
  }
}

}  // namespace flowkeeper
