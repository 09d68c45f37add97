// Per-exporter decoding state, with caps on exporters, domains and templates that evict the least recently used.
#include "service/flow/exporter_table.h"

#include <algorithm>
#include <utility>

namespace flowkeeper {
namespace {

// The entry of `map` with the smallest `last_used(value)`; `map` is not empty.
template <typename Map, typename LastUsed>
typename Map::iterator Oldest(Map& map, LastUsed last_used) {
  return std::min_element(map.begin(), map.end(),
                          [&](const auto& a, const auto& b) { return last_used(a.second) < last_used(b.second); });
}

constexpr std::chrono::minutes kExpiryInterval{1};

}  // namespace

DomainState& ExporterTable::Domain(uint32_t exporter, uint16_t version, uint32_t domain, DatagramResult& result) {
  ++Uses;
  auto found = Exporters.find(exporter);
  if (found == Exporters.end()) {
    if (Exporters.size() >= kMaxExporters) EvictExporter();
    found = Exporters.emplace(exporter, Exporter{}).first;
  }
  Exporter& owner = found->second;
  owner.LastUsed = Uses;
  const auto now = Time.SteadyNow();
  if (now - owner.LastExpiry >= kExpiryInterval) {
    owner.LastExpiry = now;
    Expire(owner, now);
  }
  const uint64_t key = (uint64_t{version} << 32) | domain;
  auto state = owner.Domains.find(key);
  if (state == owner.Domains.end()) {
    if (owner.Domains.size() >= kMaxDomainsPerExporter) {
      EvictDomain(owner);
      ++result.DomainsEvicted;
    }
    state = owner.Domains.emplace(key, DomainState(version)).first;
  }
  state->second.LastUsed = Uses;
  return state->second;
}

void ExporterTable::StoreTemplate(uint32_t exporter, DomainState& domain, uint16_t id, FlowTemplate flow_template,
                                  DatagramResult& result) {
  Exporter& owner = Exporters.at(exporter);
  flow_template.LastUsed = ++Uses;
  flow_template.Refreshed = Time.SteadyNow();
  auto found = domain.Templates.find(id);
  if (found != domain.Templates.end()) {
    found->second = std::move(flow_template);
    return;
  }
  if (owner.TemplateCount >= kMaxTemplatesPerExporter) {
    EvictTemplate(owner);
    ++result.TemplatesEvicted;
  }
  domain.Templates.emplace(id, std::move(flow_template));
  ++owner.TemplateCount;
}

const FlowTemplate* ExporterTable::FindTemplate(DomainState& domain, uint16_t id) {
  auto found = domain.Templates.find(id);
  if (found == domain.Templates.end()) return nullptr;
  found->second.LastUsed = ++Uses;
  return &found->second;
}

void ExporterTable::Withdraw(uint32_t exporter, DomainState& domain, uint16_t id, bool all, bool options) {
  Exporter& owner = Exporters.at(exporter);
  owner.TemplateCount -= std::erase_if(domain.Templates, [&](const auto& entry) {
    return all ? entry.second.Options == options : entry.first == id;
  });
}

size_t ExporterTable::TemplateCount(uint32_t exporter) const {
  auto found = Exporters.find(exporter);
  return found == Exporters.end() ? 0 : found->second.TemplateCount;
}

void ExporterTable::EvictExporter() {
  Exporters.erase(Oldest(Exporters, [](const Exporter& e) { return e.LastUsed; }));
}

void ExporterTable::EvictDomain(Exporter& owner) {
  auto oldest = Oldest(owner.Domains, [](const DomainState& d) { return d.LastUsed; });
  owner.TemplateCount -= oldest->second.Templates.size();
  owner.Domains.erase(oldest);
}

void ExporterTable::EvictTemplate(Exporter& owner) {
  DomainState* holder = nullptr;
  auto oldest = std::unordered_map<uint16_t, FlowTemplate>::iterator{};
  for (auto& [key, domain] : owner.Domains) {
    if (domain.Templates.empty()) continue;
    auto candidate = Oldest(domain.Templates, [](const FlowTemplate& t) { return t.LastUsed; });
    if (holder == nullptr || candidate->second.LastUsed < oldest->second.LastUsed) {
      holder = &domain;
      oldest = candidate;
    }
  }
  if (holder == nullptr) return;
  holder->Templates.erase(oldest);
  --owner.TemplateCount;
}

void ExporterTable::Expire(Exporter& owner, std::chrono::steady_clock::time_point now) {
  for (auto& [key, domain] : owner.Domains) {
    owner.TemplateCount -= std::erase_if(
        domain.Templates, [&](const auto& entry) { return now - entry.second.Refreshed > kTemplateLifetime; });
  }
}

}  // namespace flowkeeper
