// Per-exporter decoding state: templates, sampling interval and sequence per observation domain.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "service/flow/flow_record.h"
#include "service/flow/sampling.h"
#include "service/flow/sequence_check.h"

namespace flowkeeper {

// One field of a template. Length kVariableLength marks an IPFIX
// variable-length field; Scope marks an options template's scope fields,
// whose type numbers are not information elements.
struct FieldSpec {
  static constexpr uint16_t kVariableLength = 0xFFFF;
  uint16_t Id = 0;
  uint16_t Length = 0;
  uint32_t Enterprise = 0;  // 0 for the standard information elements
  bool Scope = false;
};

// A data or options template. MinLength is the smallest record it
// describes (variable-length fields count their one length byte); never 0.
// LastUsed and Refreshed belong to the ExporterTable that stores it.
struct FlowTemplate {
  std::vector<FieldSpec> Fields;
  size_t MinLength = 0;
  bool Options = false;
  uint64_t LastUsed = 0;                            // the table's use count when last stored or read
  std::chrono::steady_clock::time_point Refreshed;  // when last stored
};

// The state of one observation domain (IPFIX) or source ID (NetFlow v9) or
// engine (NetFlow v5) of one exporter.
struct DomainState {
  explicit DomainState(uint16_t version) : Sequence(version) {}
  std::unordered_map<uint16_t, FlowTemplate> Templates;
  std::optional<SamplingRate> Sampling;  // from options data; none: not said

  SequenceCheck Sequence;
  uint64_t LastUsed = 0;          // the table's use count when last returned
};

// Every exporter's domains, keyed by the exporter's IPv4 address and by
// the protocol version with the domain number. The caps bound the memory a
// hostile or broken exporter can take. A cap never locks anyone out: when
// one is reached, the least recently used exporter, domain or template makes
// room (domains and templates counted in the DatagramResult), so forged domains or template IDs
// cannot keep the real exporter's out for longer than they keep coming.
// Templates not refreshed for kTemplateLifetime expire. Not thread-safe: one
// decoder owns it.
class ExporterTable {
 public:
  static constexpr size_t kMaxExporters = 64;
  static constexpr size_t kMaxDomainsPerExporter = 16;
  static constexpr size_t kMaxTemplatesPerExporter = 256;
  static constexpr size_t kMaxFieldsPerTemplate = 128;
  static constexpr std::chrono::minutes kTemplateLifetime{30};

  explicit ExporterTable(const common::Clock& clock) : Time(clock) {}

  // The domain's state, made when first seen (evictions counted in `result`).
  // Expires the exporter's stale templates at most once a minute.
  DomainState& Domain(uint32_t exporter, uint16_t version, uint32_t domain, DatagramResult& result);
  // Stores or replaces template `id` of `domain` (as returned by Domain for
  // `exporter`), evicting the exporter's least recently used template when
  // it holds kMaxTemplatesPerExporter.
  void StoreTemplate(uint32_t exporter, DomainState& domain, uint16_t id, FlowTemplate flow_template,
                     DatagramResult& result);
  // Template `id` of `domain`, marked as used; null when not known.
  const FlowTemplate* FindTemplate(DomainState& domain, uint16_t id);
  // Withdraws template `id`, or every template of the kind when `all`.
  void Withdraw(uint32_t exporter, DomainState& domain, uint16_t id, bool all, bool options);
  size_t ExporterCount() const { return Exporters.size(); }
  size_t TemplateCount(uint32_t exporter) const;

 private:
  struct Exporter {
    std::unordered_map<uint64_t, DomainState> Domains;
    size_t TemplateCount = 0;
    uint64_t LastUsed = 0;
    std::chrono::steady_clock::time_point LastExpiry;
  };
  void EvictExporter();
  void EvictDomain(Exporter& owner);
  void EvictTemplate(Exporter& owner);
  void Expire(Exporter& owner, std::chrono::steady_clock::time_point now);

  const common::Clock& Time;
  uint64_t Uses = 0;  // counts every use; orders exporters, domains and templates by recency
  std::unordered_map<uint32_t, Exporter> Exporters;
};

}  // namespace flowkeeper
